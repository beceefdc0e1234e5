// A small JSON reader for the tool tests: parses a whole text into a tree, or fails.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qeltest {

// Json is one node of a parsed text, and JsonParser builds the tree by recursive descent. Parse
// creates a parser over the caller's string, and Value picks a branch from the first character,
// calling itself for members and elements. The parsing methods share one cursor, pos_, which moves
// forward past what has been accepted, and a false return anywhere ends the whole parse. kind
// tells which of the other fields carry the value. Reads through operator[] never fail, so a test
// can chain lookups and check the kind at the end.
struct Json {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool b = false;
    double number = 0.0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;
    std::vector<std::string> order;  // member names in the order they came

    // A missing key, or a node that is not an object, gives a shared null node, so j["a"]["b"] is
    // valid even when "a" is absent. Use Has to tell a missing member from an explicit null.
    const Json& operator[](const std::string& key) const
    {
        static const Json none;
        auto it = members.find(key);
        return it == members.end() ? none : it->second;
    }
    const Json& operator[](size_t i) const
    {
        static const Json none;
        return i < items.size() ? items[i] : none;
    }
    bool Has(const std::string& key) const { return members.count(key) != 0; }
};

class JsonParser {
public:
    // True when s is exactly one JSON value (surrounded by white space at most).
    static bool Parse(const std::string& s, Json* out)
    {
        // The parser keeps only a reference to s. Pass a fresh Json as out, since Value adds to
        // its text, items and members without clearing them; after a failure it may be partly
        // filled.
        JsonParser p(s);
        p.Space();
        if (!p.Value(out)) return false;
        p.Space();
        // Rejects trailing text: in "1 2" the value ends after the 1 and the cursor stops short of
        // the end.
        return p.pos_ == s.size();
    }

private:
    explicit JsonParser(const std::string& s) : s_(s) {}
    void Space()
    {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    // Moves the cursor only on a full match, so Value can try one word after another from the same
    // position.
    bool Lit(const char* w)
    {
        size_t n = std::char_traits<char>::length(w);
        if (s_.compare(pos_, n, w) != 0) return false;
        pos_ += n;
        return true;
    }
    bool String(std::string* out)
    {
        if (pos_ >= s_.size() || s_[pos_] != '"') return false;
        ++pos_;
        while (pos_ < s_.size()) {
            // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for negative values and
            // refused as control characters.
            unsigned char c = static_cast<unsigned char>(s_[pos_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;  // control characters must be escaped
            if (c != '\\') {
                *out += char(c);
                continue;
            }
            if (pos_ >= s_.size()) return false;
            char e = s_[pos_++];
            switch (e) {
            case '"': *out += '"'; break;
            case '\\': *out += '\\'; break;
            case '/': *out += '/'; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                if (pos_ + 4 > s_.size()) return false;
                // The digits are checked first because strtoul alone would also accept a sign,
                // leading blanks or fewer digits.
                for (size_t i = 0; i < 4; ++i)
                    if (!std::isxdigit(static_cast<unsigned char>(s_[pos_ + i]))) return false;
                unsigned long cp = std::strtoul(s_.substr(pos_, 4).c_str(), nullptr, 16);
                pos_ += 4;
                if (cp < 0x80) {
                    *out += char(cp);
                } else if (cp < 0x800) {
                    *out += char(0xC0 | (cp >> 6));
                    *out += char(0x80 | (cp & 0x3F));
                } else {
                    *out += char(0xE0 | (cp >> 12));
                    *out += char(0x80 | ((cp >> 6) & 0x3F));
                    *out += char(0x80 | (cp & 0x3F));
                }
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    bool Value(Json* out)
    {
        if (pos_ >= s_.size()) return false;
        char c = s_[pos_];
        if (c == '{') {
            out->kind = Json::kObject;
            ++pos_;
            Space();
            if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
            // After a comma the loop demands another key, so {"a":1,} fails at the closing brace.
            for (;;) {
                Space();
                std::string key;
                if (!String(&key)) return false;
                Space();
                if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
                Space();
                Json v;
                if (!Value(&v) || out->members.count(key)) return false;  // no duplicate keys
                out->members[key] = std::move(v);
                out->order.push_back(key);
                Space();
                if (pos_ < s_.size() && s_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                return pos_ < s_.size() && s_[pos_++] == '}';
            }
        }
        if (c == '[') {
            out->kind = Json::kArray;
            ++pos_;
            Space();
            if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
            for (;;) {
                Space();
                Json v;
                if (!Value(&v)) return false;
                out->items.push_back(std::move(v));
                Space();
                if (pos_ < s_.size() && s_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                return pos_ < s_.size() && s_[pos_++] == ']';
            }
        }
        if (c == '"') {
            out->kind = Json::kString;
            return String(&out->text);
        }
        if (Lit("true")) return out->kind = Json::kBool, out->b = true, true;
        if (Lit("false")) return out->kind = Json::kBool, true;
        if (Lit("null")) return out->kind = Json::kNull, true;
        // Numbers: -?digits[.digits][e[+-]digits]
        size_t start = pos_;
        // Reading s_[pos_] needs no bounds check here: the test at the top of Value still holds,
        // as a failed Lit leaves the cursor alone.
        if (s_[pos_] == '-') ++pos_;
        size_t digits = pos_;
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        // Also the exit for any character that starts no value, such as the ']' in "[1,]".
        if (pos_ == digits) return false;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            size_t f = ++pos_;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            if (pos_ == f) return false;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            size_t e = pos_;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            if (pos_ == e) return false;
        }
        out->kind = Json::kNumber;
        // Only the checked span is converted, so strtod cannot take in forms such as hex or "inf";
        // "-1.5e2" gives -150.
        out->number = std::strtod(s_.substr(start, pos_ - start).c_str(), nullptr);
        return true;
    }

    const std::string& s_;
    size_t pos_ = 0;
};

}  // namespace qeltest
