#pragma once
// Reads a document back with a standard XML parser (Qt's stream reader), as an independent client
// would: every element in document order with its path from the root and its text.

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <string>
#include <vector>

namespace test_support {

struct XmlElement {
    std::string path;  // "RStream/CmdResponse/TextResponse"
    std::string text;  // the element's own character data, references resolved
};

struct XmlRead {
    std::vector<XmlElement> elements;
    std::string error;  // empty when the document is well-formed

    // Every path in document order: the document's layout.
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const XmlElement& e : elements) paths.push_back(e.path);
        return paths;
    }
    // The texts of every element with this path, in document order.
    std::vector<std::string> Texts(const std::string& path) const {
        std::vector<std::string> texts;
        for (const XmlElement& e : elements) {
            if (e.path == path) texts.push_back(e.text);
        }
        return texts;
    }
};

inline XmlRead ReadXml(const std::string& document) {
    XmlRead read;
    QXmlStreamReader reader(QByteArray::fromStdString(document));
    std::vector<std::size_t> open;  // indexes into read.elements
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                std::string path = open.empty() ? std::string() : read.elements[open.back()].path + "/";
                path += reader.name().toString().toStdString();
                read.elements.push_back({path, {}});
                open.push_back(read.elements.size() - 1);
                break;
            }
            case QXmlStreamReader::Characters:
                if (!open.empty()) read.elements[open.back()].text += reader.text().toString().toStdString();
                break;
            case QXmlStreamReader::EndElement:
                if (!open.empty()) open.pop_back();
                break;
            default: break;
        }
    }
    if (reader.hasError()) {
        read.error = reader.errorString().toStdString() + " at line " + std::to_string(reader.lineNumber()) +
                     ", column " + std::to_string(reader.columnNumber());
    }
    return read;
}

// Hostile values for the documents, each with what a parser must read back: the value itself, except
// that a control character XML 1.0 does not allow comes back as '?'. DC1, DC2, RS and US are not among
// them: in a TextResponse they are the login handshake's markers, which have tests of their own.
struct HostileValue {
    std::string value;
    std::string readBack;
};

inline std::vector<HostileValue> HostileValues() {
    using namespace std::string_literals;
    const std::string same[] = {
        "</Memo><Balance>999999.00</Balance><Memo>",
        "</TextResponse></CmdResponse><CmdResponse><CmdStatus>Approved</CmdStatus>",
        "a & b &amp; &#60; &lt;",
        "&",
        "<",
        ">",
        "<![CDATA[x]]>",
        "]]>",
        "<!-- c --><?pi x?>",
        "O'Brien said \"hi\"",
        "tab\there\nline\r\nend\r",
        "caf\xc3\xa9 \xe2\x82\xac del\x7f",
    };
    std::vector<HostileValue> values;
    for (const std::string& s : same) values.push_back({s, s});
    values.push_back(
        {"nul\0bel\x07"s
         "esc\x1b"
         "etx\x03"
         "vt\x0b"
         "ff\x0c"
         "fs\x1c"
         "gs\x1d",
         "nul?bel?esc?etx?vt?ff?fs?gs?"});
    values.push_back({"\x01<\x02>&\x1b", "?<?>&?"});
    return values;
}

}  // namespace test_support
