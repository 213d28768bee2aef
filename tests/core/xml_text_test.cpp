#include "core/xml_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

TEST(XmlEscape, ElementTextAndAttributeValues) {
    struct Case {
        std::string value;
        std::string text;       // XmlPlace::ElementText
        std::string attribute;  // XmlPlace::AttributeValue
    };
    const Case cases[] = {
        {"", "", ""},
        {"Plain text 0042 -.,;:/()[]{}#$%*+=?@!~^|`_", "Plain text 0042 -.,;:/()[]{}#$%*+=?@!~^|`_",
         "Plain text 0042 -.,;:/()[]{}#$%*+=?@!~^|`_"},
        {"a&b<c>d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {"O'Brien \"x\"", "O'Brien \"x\"", "O&apos;Brien &quot;x&quot;"},
        {"t\tl\nc\r", "t&#9;l&#10;c&#13;", "t\tl\nc\r"},
        {"\r\n----------\r\n[10:59:59]x", "&#13;&#10;----------&#13;&#10;[10:59:59]x", "\r\n----------\r\n[10:59:59]x"},
        {"\0\x01\x03\x08\x0b\x0c\x0e\x1c\x1f"s, "?????????", "\0\x01\x03\x08\x0b\x0c\x0e\x1c\x1f"s},
        {"del\x7f caf\xc3\xa9 \xe9", "del\x7f caf\xc3\xa9 \xe9", "del\x7f caf\xc3\xa9 \xe9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XmlEscape(c.value, XmlPlace::ElementText), c.text) << c.value;
        EXPECT_EQ(XmlEscape(c.value, XmlPlace::AttributeValue), c.attribute) << c.value;
    }
}
