#pragma once
// Values written into the XML documents that the server sends: the client's reply documents and the
// processor's requests. Both are read by XML parsers we did not write, so a value must never end its
// element or attribute early.

#include <string>
#include <string_view>

// Where an escaped value stands.
enum class XmlPlace {
    ElementText,     // between a start tag and its end tag
    AttributeValue,  // inside a double-quoted attribute value
};

// The value ready for its place; any text without the characters named here comes back byte for byte.
// - Everywhere '&', '<' and '>' become "&amp;", "&lt;" and "&gt;".
// - In an attribute value '"' and '\'' become "&quot;" and "&apos;"; nothing else changes there.
// - In element text the quotes mean nothing and stay. CR becomes "&#13;", since a parser reads a bare
//   CR (and CR LF) as LF; LF and TAB become "&#10;" and "&#9;", which a parser reads as the same
//   characters, so that the only raw line ends and TABs of a document are its own layout (the daily log
//   shows documents as they are sent). A control character that XML 1.0 does not allow (below 0x20,
//   other than TAB, LF and CR) becomes '?': no character reference can stand for one (a parser refuses
//   "&#1;" as well as the byte), so it has to go, and '?' keeps the value's length and the place of
//   everything around it, shows that something was there, and cannot join its neighbours into a
//   different valid value the way dropping it would. It also keeps an ETX out of a clear reply, whose
//   frame ends at the ETX.
std::string XmlEscape(std::string_view text, XmlPlace place);
