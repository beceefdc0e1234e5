// One way of reading a command's options, for every command: options and operands may mix,
// "--" ends the options, "-" is an operand (the standard stream), an unknown option is a usage
// error naming it, and an option that needs a value says so.
//
//   qeltool::Options o("rbf", argc, argv, 2);   // the arguments from argv[2]
//   while (o.Next()) {
//       if (o.Flag("--json", 'j')) fJson = true;
//       else if (o.Value("--out", 'o', &out)) {}
//       else if (o.IsOperand()) files.push_back(o.Arg());
//       else return o.Unknown();
//   }
//   if (o.Failed()) return o.Status();
#pragma once

namespace qeltool {

class Options {
public:
    Options(const char* command, int argc, char** argv, int first = 1)
        : command_(command), argc_(argc), argv_(argv), i_(first - 1) {}

    // Moves to the next argument; false at the end or after a usage error.
    bool Next();
    // The current argument.
    const char* Arg() const { return argv_[i_]; }
    // An operand: after "--", "-" itself, or anything not starting with '-'.
    bool IsOperand() const { return fOperands_ || argv_[i_][0] != '-' || argv_[i_][1] == '\0'; }
    // The current argument is the option --name (or -c when c is not 0).
    bool Flag(const char* name, char c = 0) const;
    // The option with a value (the next argument); a missing value is a usage error.
    bool Value(const char* name, char c, const char** pv);
    bool Value(const char* name, const char** pv) { return Value(name, 0, pv); }
    // Reports the current argument as an unknown option; returns the usage status.
    int Unknown();
    // Reports a usage error of this command and returns its status.
    int Error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    bool Failed() const { return status_ != 0; }
    int Status() const { return status_; }

private:
    const char* command_;
    int argc_;
    char** argv_;
    int i_;
    bool fOperands_ = false;
    int status_ = 0;
};

}  // namespace qeltool
