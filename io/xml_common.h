// Shared parts of the QuakeML and StationXML code: reports, numbers and times as XML text and
// back, texts of the fixed record fields, public ids, and documents in and out of files.
#pragma once

#include "include/qelio.h"

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qelxml {

// Reports a failure (severity Error) with the formatted text and returns the status the API
// hands back: the sink's answer, or ulError when that is 0 or the report is suppressed.
ULONG Fail(ULONG ulError, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
// Reports a warning; returns nothing, the operation goes on.
void Warn(ULONG ulError, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

// The options with every default filled in.
struct Options {
    std::string network, authority, responseDir, inputUnits, outputUnits;
    float fSensitivityFrequency = 1.0f;
    ULONG flFlags = 0;
};
Options OptionsOf(const IOXMLOPTIONS* popt);

// ----- numbers ----------------------------------------------------------------------------------

// The shortest text that reads back as the same double (locale-independent).
std::string RealText(double d);
// The shortest text of a float, scaled by a power of ten (kilometres to metres): the float's
// shortest decimal times the scale, so 1.7 km is "1700" and reads back as 1.7f.
std::string FloatText(float f, double dScale = 1.0);
// Reads a whole text as a double; false for anything else (blanks around it are allowed).
bool ParseReal(const char* psz, double* pd);

// ----- times ------------------------------------------------------------------------------------

// A REALTIME as ISO 8601 UTC ("2026-12-25T23:20:00.25Z"), with the fewest fraction digits that
// read back (ParseTime) as the same value. False when the time lies outside 0 .. 2^32 s.
bool TimeText(REALTIME rt, std::string* pText);
// Reads "YYYY-MM-DDThh:mm:ss[.f...][Z|+hh:mm|-hh:mm]" (a date alone means midnight). False with
// the reason when the text is no such time or lies outside 1970 .. 2106.
bool ParseTime(const char* psz, REALTIME* prt, std::string* pWhy);

// ----- texts ------------------------------------------------------------------------------------

// A fixed record field (at most cb bytes, up to its first NUL) as UTF-8: the records hold
// ISO 8859-1; control characters that XML cannot carry become '?'.
std::string FieldText(const char* p, size_t cb);
// The same with trailing blanks removed (codes).
std::string CodeText(const char* p, size_t cb);
// UTF-8 text into a field of cb bytes as ISO 8859-1, NUL-terminated and cut to cb - 1 bytes;
// characters beyond ISO 8859-1 become '?'. Returns false when the text had to be cut.
bool PutField(char* p, size_t cb, const std::string& text);
// The ISO 8859-1 length of a UTF-8 text.
size_t FieldLength(const std::string& text);
// A text as one segment of a public id: letters, digits and "-._()" stay, every other byte is
// "~" and two hex digits; never empty ("~" alone for an empty text).
std::string IdSegment(const std::string& text);
// Undoes IdSegment where the text has that form (otherwise the text is returned unchanged).
std::string FromIdSegment(const std::string& text);

// ----- documents --------------------------------------------------------------------------------

// The local name of an element (without its namespace prefix).
const char* LocalName(const pugi::xml_node& n);
// The first child element with this local name.
pugi::xml_node Child(const pugi::xml_node& n, const char* pszLocal);
// The text of the first child with this local name; null when there is none.
const char* ChildText(const pugi::xml_node& n, const char* pszLocal);

// Reads a whole input ("-" is standard input) into memory, at most IO_XML_MAX_BYTES.
ULONG LoadInput(PCSZ pszIn, std::vector<char>* pData);
// Parses a document; on failure reports the line and pugixml's reason. The buffer is parsed in
// place and must live as long as the document.
ULONG ParseDocument(std::vector<char>& data, PCSZ pszName, pugi::xml_document* pDoc);
// The line of a byte offset in a buffer (1-based).
unsigned long LineOf(const std::vector<char>& data, ptrdiff_t offset);
// The line of a node of a document parsed from data (parse_default does not keep offsets,
// ParseDocument asks for them).
unsigned long LineOf(const std::vector<char>& data, const pugi::xml_node& n);

// Writes the document to pszOut ("-": standard output) through "<pszOut>.tmp" and a rename.
ULONG SaveDocument(const pugi::xml_document& doc, PCSZ pszOut);

// 64-bit FNV-1a, for ids made from content.
struct Hash {
    uint64_t h = 1469598103934665603ull;
    void Add(const std::string& s)
    {
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
        h = (h ^ 0xFFu) * 1099511628211ull;
    }
    std::string Hex() const;
};

}  // namespace qelxml
