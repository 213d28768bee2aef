#include "core/xml_text.h"

namespace {

constexpr char kNotAnXmlCharacter = '?';

}  // namespace

std::string XmlEscape(std::string_view text, XmlPlace place) {
    const bool attribute = place == XmlPlace::AttributeValue;
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += attribute ? "&quot;" : "\""; break;
            case '\'': out += attribute ? "&apos;" : "'"; break;
            case '\r': out += attribute ? "\r" : "&#13;"; break;
            case '\n': out += attribute ? "\n" : "&#10;"; break;
            case '\t': out += attribute ? "\t" : "&#9;"; break;
            default:
                if (!attribute && static_cast<unsigned char>(c) < 0x20) {
                    out += kNotAnXmlCharacter;
                } else {
                    out += c;
                }
        }
    }
    return out;
}
