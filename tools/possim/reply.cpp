// The server's RStream documents and the texts of its short messages.

#include "tools/possim/possim.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace possim {
namespace {

constexpr std::array<std::string_view, 5> CONTAINERS = {"RStream", "CmdResponse", "TranResponse", "Amount",
                                                       "ServerVersion"};

bool IsContainer(std::string_view name) {
    return std::find(CONTAINERS.begin(), CONTAINERS.end(), name) != CONTAINERS.end();
}

bool Inside(const std::vector<std::string_view>& open, std::string_view name) {
    return std::find(open.begin(), open.end(), name) != open.end();
}

void Store(Reply& reply, const std::vector<std::string_view>& open, std::string_view name, std::string value) {
    if (Inside(open, "CmdResponse")) {
        if (name == "ResponseOrigin") reply.origin = std::move(value);
        else if (name == "VRMXReturnCode") reply.returnCode = std::move(value);
        else if (name == "CmdStatus") reply.status = std::move(value);
        else if (name == "TextResponse") reply.text = std::move(value);
        else if (name == "UserTraceData") reply.userTraceData = std::move(value);
    } else if (Inside(open, "TranResponse")) {
        reply.tranResponse[std::string(name)] = std::move(value);
    } else if (Inside(open, "ServerVersion")) {
        reply.serverVersion[std::string(name)] = std::move(value);
    } else if (!open.empty() && open.back() == "RStream") {
        reply.other[std::string(name)] = std::move(value);
    }
}

}  // namespace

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
        // A value runs to its own closing tag: the server does not escape what it copies in.
        const std::string closing = "</" + std::string(tag) + ">";
        const std::size_t close = document.find(closing, pos);
        if (close == std::string_view::npos) break;
        Store(reply, open, tag, std::string(document.substr(pos, close - pos)));
        pos = close + closing.size();
    }
    return reply.hasCmdResponse;
}

std::optional<int> ParseQueuedText(std::string_view text) {
    constexpr std::string_view prefix = "Queued:045:";
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view digits = text.substr(prefix.size());
    if (digits.size() < 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int count = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return count;
}

int Reply::Code() const {
    if (returnCode.empty()) return -1;
    int code = 0;
    const auto [end, error] = std::from_chars(returnCode.data(), returnCode.data() + returnCode.size(), code);
    if (error != std::errc() || end != returnCode.data() + returnCode.size()) return -1;
    return code;
}

std::optional<int> Reply::QueuedCount() const {
    if (Code() != 0) return std::nullopt;
    return ParseQueuedText(text);
}

}  // namespace possim
