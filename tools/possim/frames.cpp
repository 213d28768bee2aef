// Request payloads and frames to the server, and the server's frames.

#include "tools/possim/possim.h"

namespace possim {

// A replaced field keeps its place in the payload; a second field of the same name is left alone.
void SetField(Fields& fields, const std::string& name, const std::string& value) {
    for (auto& field : fields) {
        if (field.first == name) {
            field.second = value;
            return;
        }
    }
    fields.emplace_back(name, value);
}

std::string BuildPayload(const Fields& fields) {
    std::string payload;
    for (const auto& [name, value] : fields) {
        // The separator goes before every pair but the first, so {A,1} and {B,2} give A=1, FS, B=2
        // with nothing trailing. Values are not escaped, so they must not contain FS.
        if (!payload.empty()) payload += FS;
        payload += name;
        payload += '=';
        payload += value;
    }
    return payload;
}

Request TransactionRequest(const std::string& tranCode, const std::string& traceData, const std::string& invoiceNo) {
    Request request;
    request.traceData = traceData;
    request.fields = {{"TStream", "Transaction"}, {"MerchantID", "POSSIM01"}, {"TerminalID", "LANE01"},
                      {"OperatorID", "possim"},   {"TranType", "PrePaid"},    {"InvoiceNo", invoiceNo},
                      {"RefNo", invoiceNo},       {"TranCode", tranCode},     {"AcctNo", "6035710000001234"},
                      {"ExpDate", "1249"}};
    if (tranCode != "Balance") request.fields.emplace_back("Purchase", "1.00");
    // A search limited to position 0 can match only at the start: "VoidSale" gets the AuthCode,
    // "SaleVoid" does not.
    if (tranCode.rfind("Void", 0) == 0) request.fields.emplace_back("AuthCode", "123456");
    return request;
}

Request ServerVersionRequest(const std::string& traceData) {
    Request request;
    request.traceData = traceData;
    request.fields = {{"TStream", "Admin"}, {"MerchantID", "POSSIM01"}, {"TranCode", "ServerVersion"}};
    return request;
}

std::string RequestFrame(const std::string& traceData, const std::string& blobHex, const std::string& payloadHex) {
    return traceData + FS + "200" + STX + DC1 + blobHex + DC2 + payloadHex + ETX;
}

std::string AbortFrame(const std::string& traceData) { return traceData + FS + "A00" + STX + ETX; }

// Either every part of the result is filled or nullopt comes back: a failure of the random source,
// the key wrap or the cipher ends the call before a frame is built.
std::optional<SealedRequest> SealRequest(const ServerKey& key, const Request& request, const Bytes& sessionKey) {
    SealedRequest sealed;
    if (!sessionKey.empty()) {
        sealed.sessionKey = sessionKey;
    } else {
        std::optional<Bytes> random = RandomBytes(16);
        if (!random) return std::nullopt;
        sealed.sessionKey = std::move(*random);
    }
    const Bytes blob = key.WrapSessionKey(sealed.sessionKey);
    if (blob.empty()) return std::nullopt;
    const std::string payload = BuildPayload(request.fields);
    const std::optional<Bytes> cipher = Rc4(sealed.sessionKey, Bytes(payload.begin(), payload.end()));
    if (!cipher) return std::nullopt;
    sealed.blobHex = ToHex(blob);
    sealed.payloadHex = ToHex(*cipher);
    sealed.frame = RequestFrame(request.traceData, sealed.blobHex, sealed.payloadHex);
    return sealed;
}

std::optional<ServerFrame> ParseServerFrame(std::string_view frame) {
    // The shortest frame is FS, mode, two characters and STX, five bytes with empty text. The size
    // test must come first, since the others index up to 4. The two characters are not looked at.
    if (frame.size() < 5 || frame[0] != FS || frame[4] != STX) return std::nullopt;
    ServerFrame parsed;
    parsed.mode = frame[1];
    parsed.text = std::string(frame.substr(5));
    return parsed;
}

// Unfinished bytes are kept between calls, so a frame may arrive in pieces: "ab", then "c", ETX,
// "d" queues "abc" and leaves "d" pending.
void FrameSplitter::Feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (c == ETX) {
            m_frames.push_back(std::move(m_pending));
            // A moved-from string has an unspecified value, so it is emptied before the next frame
            // is collected.
            m_pending.clear();
        } else {
            m_pending += c;
        }
    }
}

// Frames come out in the order they were completed; nullopt means that none is complete yet,
// whatever is pending.
std::optional<std::string> FrameSplitter::Next() {
    if (m_frames.empty()) return std::nullopt;
    std::string frame = std::move(m_frames.front());
    m_frames.pop_front();
    return frame;
}

}  // namespace possim
