// The server's RStream documents and the texts of its short messages.

#include "tools/possim/possim.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

namespace possim {
namespace {

// Turns the text of a reply into a Reply with a small hand-written scanner rather than an XML
// library. ParseReplyDocument walks the tags and keeps a stack of the open container elements; any
// other element is a value, which DecodeText resolves and Store files by the containers around it.
// Code and QueuedCount then interpret the stored strings on demand, so they mean something only
// after a document has been parsed into that Reply.
constexpr std::array<std::string_view, 5> CONTAINERS = {"RStream", "CmdResponse", "TranResponse", "Amount",
                                                        "ServerVersion"};

bool IsContainer(std::string_view name) {
    return std::find(CONTAINERS.begin(), CONTAINERS.end(), name) != CONTAINERS.end();
}

// Looks at the whole stack, not just its top, so a value counts as inside a container at any
// depth.
bool Inside(const std::vector<std::string_view>& open, std::string_view name) {
    return std::find(open.begin(), open.end(), name) != open.end();
}

// The outermost decision comes first: CmdResponse, then TranResponse, then ServerVersion. An
// unlisted name inside CmdResponse is dropped and does not fall through to the later branches, and
// so is a value outside all containers. A repeated name overwrites the earlier value.
void Store(Reply& reply, const std::vector<std::string_view>& open, std::string_view name, std::string value) {
    if (Inside(open, "CmdResponse")) {
        if (name == "ResponseOrigin") reply.origin = std::move(value);
        else if (name == "VRMXReturnCode") reply.returnCode = std::move(value);
        else if (name == "CmdStatus") reply.status = std::move(value);
        else if (name == "TextResponse") reply.text = std::move(value);
        else if (name == "UserTraceData") reply.userTraceData = std::move(value);
    } else if (Inside(open, "TranResponse")) {
        // A value within an Amount that itself lies in TranResponse also lands here, under its own
        // name and without a trace of the nesting.
        reply.tranResponse[std::string(name)] = std::move(value);
    } else if (Inside(open, "ServerVersion")) {
        reply.serverVersion[std::string(name)] = std::move(value);
    } else if (!open.empty() && open.back() == "RStream") {
        reply.other[std::string(name)] = std::move(value);
    }
}

// The code point of a character reference's digits ("233" or, with `hex`, "E9"); nothing for digits
// that are empty, not digits, or no Unicode scalar value.
std::optional<std::uint32_t> CodePoint(std::string_view digits, bool hex) {
    // Eight digits always fit in 32 bits, decimal or hexadecimal, and the longest valid references
    // need only seven and six. Longer runs are refused even if they are just zero padding.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    // from_chars stops at the first character that is no digit, so "12x" would yield 12 without
    // the check of the end.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return value;
}

// Expects a value that CodePoint has accepted. For example 233 (E9) takes the two-byte branch: C0
// | 3 gives C3 and 80 | 29 gives A9.
void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// An element's text as an XML reader gives it: the five predefined entities and decimal and
// hexadecimal character references resolved (as UTF-8). Anything else that starts with '&' is kept
// as it stands, so the simulator still shows what a faulty server sent.
std::string DecodeText(std::string_view text) {
    constexpr std::array<std::pair<std::string_view, char>, 5> ENTITIES = {
        {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) break;
        out.append(text, i, amp - i);
        // From here i stands just behind the '&'. A reference that is not resolved leaves it
        // there, so the text after the '&' is scanned again: in "&foo &lt;" the first name read is
        // "foo &lt", which matches nothing, and the second pass still turns "&lt;" into '<'.
        i = amp + 1;
        const std::size_t semicolon = text.find(';', i);
        if (semicolon == std::string_view::npos) {
            out += '&';
            continue;
        }
        const std::string_view name = text.substr(i, semicolon - i);
        bool resolved = false;
        if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            if (const std::optional<std::uint32_t> c = CodePoint(name.substr(hex ? 2 : 1), hex)) {
                AppendUtf8(out, *c);
                resolved = true;
            }
        } else {
            for (const auto& [entity, c] : ENTITIES) {
                if (name == entity) {
                    out += c;
                    resolved = true;
                    break;
                }
            }
        }
        if (resolved) {
            // Resolved output is not scanned again, so "&amp;lt;" becomes the text "&lt;" and not
            // '<'.
            i = semicolon + 1;
        } else {
            out += '&';
        }
    }
    out.append(text.substr(i));
    return out;
}

}  // namespace

// True when a CmdResponse has been opened, even if the document breaks off later; whatever was
// stored up to that point stays in the reply. The flags are only ever set here and never cleared,
// so the caller passes a fresh Reply for each document. The stack holds views into the document,
// not copies.
bool ParseReplyDocument(std::string_view document, Reply& reply) {
    std::vector<std::string_view> open;
    std::size_t pos = 0;
    while ((pos = document.find('<', pos)) != std::string_view::npos) {
        const std::size_t end = document.find('>', pos);
        if (end == std::string_view::npos) break;
        std::string_view tag = document.substr(pos + 1, end - pos - 1);
        pos = end + 1;
        if (tag.empty() || tag.front() == '?') continue;
        if (tag.front() == '/') {
            tag.remove_prefix(1);
            // Only the closing tag of the innermost open container pops the stack; a stray or
            // misplaced one is ignored.
            if (!open.empty() && open.back() == tag) open.pop_back();
            continue;
        }
        if (IsContainer(tag)) {
            open.push_back(tag);
            if (tag == "CmdResponse") reply.hasCmdResponse = true;
            if (tag == "TranResponse") reply.hasTranResponse = true;
            if (tag == "ServerVersion") reply.hasServerVersion = true;
            continue;
        }
        // A value runs to its own closing tag; the server escapes what it writes into it.
        const std::string closing = "</" + std::string(tag) + ">";
        const std::size_t close = document.find(closing, pos);
        if (close == std::string_view::npos) break;
        Store(reply, open, tag, DecodeText(document.substr(pos, close - pos)));
        // Skipping the closing tag too means that the '/' branch above normally sees only the ends
        // of containers.
        pos = close + closing.size();
    }
    return reply.hasCmdResponse;
}

std::optional<int> ParseQueuedText(std::string_view text) {
    constexpr std::string_view prefix = "Queued:045:";
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view digits = text.substr(prefix.size());
    // The digit check also keeps out a minus sign, which from_chars would accept for an int.
    // "Queued:045:007" gives 7, while "Queued:045:12" has too few digits and gives nothing.
    if (digits.size() < 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int count = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    // With digits only, this catches a count too large for an int.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return count;
}

// The whole string must be a number: "000000" gives 0, while an empty, padded or overflowing code
// gives -1.
int Reply::Code() const {
    if (returnCode.empty()) return -1;
    int code = 0;
    const auto [end, error] = std::from_chars(returnCode.data(), returnCode.data() + returnCode.size(), code);
    if (error != std::errc() || end != returnCode.data() + returnCode.size()) return -1;
    return code;
}

// A missing or unreadable return code counts as -1, so the text is not even looked at then.
std::optional<int> Reply::QueuedCount() const {
    if (Code() != 0) return std::nullopt;
    return ParseQueuedText(text);
}

}  // namespace possim
