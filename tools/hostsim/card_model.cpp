// The simulator's XML reader and writer and its card-balance model.

#include "tools/hostsim/hostsim.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace hostsim {

namespace {

// Answers card requests from balances held in memory. The XML is read into a flat list of start
// tags, the list is reduced to one request, and that request is applied to the cards and answered
// in XML. Each successful activation, added value or payment is kept as an order, found by its
// order id or its request id, so that a void or a timeout reversal can take it back. One lock
// guards cards and orders. The masking functions at the end only prepare text for display and do
// not touch the model.
bool IsNameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == ':';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Works in one pass and does not decode its own output: "&amp;lt;" gives "&lt;", not "<".
std::string Decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        const std::size_t end = text.find(';', i);
        // An ampersand with no semicolon after it is kept as an ordinary character.
        if (end == std::string::npos) {
            out += text[i++];
            continue;
        }
        const std::string entity = text.substr(i + 1, end - i - 1);
        if (entity == "amp") out += '&';
        else if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            // A numeric reference yields one char: "&#65;" and "&#x41;" both give 'A'.
            out += static_cast<char>(std::strtol(entity.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10));
        } else {
            // An unknown entity stays in the text, with its ampersand and semicolon.
            out += text.substr(i, end - i + 1);
        }
        i = end + 1;
    }
    return out;
}

// atoll stops at the first character that is not part of a whole number: "1250" gives 1250,
// "12.50" gives 12.
long long Cents(const std::string& text) { return text.empty() ? 0 : std::atoll(text.c_str()); }

// A missing attribute and an empty one look the same to the caller; where the difference matters,
// the attribute must be looked up in the map itself.
std::string Attribute(const XmlTag& tag, const char* name) {
    auto it = tag.attributes.find(name);
    return it == tag.attributes.end() ? std::string() : it->second;
}

}  // namespace

// Lists start tags in document order and drops the nesting, so callers cannot tell which element
// encloses which. Malformed input is skipped over rather than reported.
std::vector<XmlTag> ReadTags(const std::string& xml) {
    std::vector<XmlTag> tags;
    std::size_t i = 0;
    const std::size_t n = xml.size();
    while ((i = xml.find('<', i)) != std::string::npos) {
        ++i;
        if (i >= n || xml[i] == '/' || xml[i] == '?' || xml[i] == '!') continue;
        std::size_t start = i;
        while (i < n && IsNameChar(xml[i])) ++i;
        XmlTag tag;
        tag.name = xml.substr(start, i - start);
        const std::size_t colon = tag.name.find(':');
        // Only the element name loses its prefix: "s:request" becomes "request", while attribute
        // names keep theirs.
        if (colon != std::string::npos) tag.name = tag.name.substr(colon + 1);
        for (;;) {
            while (i < n && IsBlank(xml[i])) ++i;
            // Stopping at '<' as well lets the outer search pick up the next tag when this one was
            // not closed.
            if (i >= n || xml[i] == '>' || xml[i] == '/' || xml[i] == '<') break;
            start = i;
            while (i < n && IsNameChar(xml[i])) ++i;
            if (i == start) {
                // Steps over a character that cannot belong to a name; without this the loop would
                // stay on it forever.
                ++i;
                continue;
            }
            const std::string name = xml.substr(start, i - start);
            while (i < n && IsBlank(xml[i])) ++i;
            // A name without '=' is dropped, and reading goes on from the character after it.
            if (i >= n || xml[i] != '=') continue;
            ++i;
            while (i < n && IsBlank(xml[i])) ++i;
            if (i >= n || (xml[i] != '"' && xml[i] != '\'')) continue;
            const char quote = xml[i++];
            const std::size_t close = xml.find(quote, i);
            if (close == std::string::npos) {
                // With no closing quote the rest cannot be divided, so the scan ends here; the tag
                // keeps the attributes read so far.
                i = n;
                break;
            }
            tag.attributes[name] = Decode(xml.substr(i, close - i));
            i = close + 1;
        }
        if (!tag.name.empty()) tags.push_back(std::move(tag));
    }
    return tags;
}

// Both kinds of quote are replaced, so the result fits an attribute value in either quoting.
std::string EscapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

ParsedRequest ParseRequestXml(const std::string& xml) {
    ParsedRequest parsed;
    for (const XmlTag& tag : ReadTags(xml)) {
        // Later request tags are ignored once one has supplied a requestId.
        if (tag.name == "request" && parsed.requestId.empty()) {
            parsed.requestId = Attribute(tag, "requestId");
            parsed.xmlNamespace = Attribute(tag, "xmlns");
            parsed.domain = Attribute(tag, "domain");
            parsed.profileId = Attribute(tag, "profileId");
            parsed.password = Attribute(tag, "password");
            parsed.sellerProfileId = Attribute(tag, "sellerProfileId");
        } else if (tag.name == "svaRef" && tag.attributes.count("val")) {
            // Tested before the check for a known operation, because a card reference that follows
            // the operation's tag must still be read. The last one with a "val" wins.
            parsed.card = Attribute(tag, "val");
            parsed.acquired = Attribute(tag, "acquired");
        } else if (!parsed.operation.empty()) {
            // The first operation in the document decides; later ones change nothing.
            continue;
        } else if (tag.name == "activate" || tag.name == "addValue" || tag.name == "storedValuePayment") {
            parsed.operation = tag.name;
            parsed.amount = Cents(Attribute(tag, "amount"));
            parsed.acceptNsf = Attribute(tag, "acceptNsf") == "true";
        } else if (tag.name == "balanceInquiry" || tag.name == "close") {
            parsed.operation = tag.name;
        } else if (tag.name == "voidOrderById") {
            parsed.operation = tag.name;
            parsed.orderId = Attribute(tag, "orderId");
        } else if (tag.name == "timeoutReversal") {
            parsed.operation = tag.name;
            parsed.reversedRequestId = Attribute(tag, "requestId");
        }
    }
    return parsed;
}

// Replaces the whole state of a card that exists already; its orders stay.
void CardModel::SetCard(const std::string& card, long long balance, bool active) {
    std::lock_guard lock(m_lock);
    m_cards[card] = Card{balance, active};
}

bool CardModel::GetCard(const std::string& card, Card& state) const {
    std::lock_guard lock(m_lock);
    auto it = m_cards.find(card);
    // The caller's state is left untouched for an unknown card.
    if (it == m_cards.end()) return false;
    state = it->second;
    return true;
}

std::vector<std::string> CardModel::ReversedRequestIds() const {
    std::lock_guard lock(m_lock);
    return m_reversed;
}

// Takes back what the order did; the element naming the undone operation and its amount.
std::string CardModel::Undo(Order& order) {
    // The caller must hold m_lock and have checked that the order is not undone yet, since a
    // second run would move the amount again.
    Card& card = m_cards[order.card];
    if (order.kind == "activate") {
        card.active = false;
        card.balance = 0;
    } else if (order.kind == "addValue") {
        card.balance -= order.amount;
    } else if (order.kind == "storedValuePayment") {
        // The amount is what was really taken: a payment of 500 that got only 300 gives back 300.
        card.balance += order.amount;
    }
    order.undone = true;
    // Voids are listed here as well as timeout reversals, under the request id of the original
    // order.
    m_reversed.push_back(order.requestId);
    return "<" + order.kind + " currency=\"USD\" amount=\"" + std::to_string(order.amount) + "\"/>";
}

std::string CardModel::Answer(const std::string& xml) {
    const ParsedRequest request = ParseRequestXml(xml);
    // Held until the answer is complete, so requests change the model one at a time; the parsing
    // above needs no lock.
    std::lock_guard lock(m_lock);
    const auto balance = [&](const std::string& card) {
        auto it = m_cards.find(card);
        // An unknown card adds no balance element to the answer.
        if (it == m_cards.end()) return std::string();
        return "<valueStoreBalance currency=\"USD\" status=\"" + std::string(it->second.active ? "ACTIVE" : "CLOSED") +
               "\" amount=\"" + std::to_string(it->second.balance) + "\"/>";
    };
    // The reason is escaped here, but inner goes in as it is and must already be XML.
    const auto declined = [&](const std::string& element, const std::string& reason, const std::string& inner = {}) {
        return "<" + element + " status=\"declined\" reason=\"" + EscapeXml(reason) + "\">" + inner + "</" + element +
               ">";
    };
    // Call this after the card has been changed, because the balance it reports is read at that
    // moment.
    const auto newOrder = [&](const std::string& kind, long long amount, const std::string& inner) {
        const std::string orderId = "ORD" + std::to_string(m_nextOrder++);
        m_orders[orderId] = Order{request.card, kind, amount, request.requestId, false};
        // A request id used again points to its newest order, and a reversal will find that one.
        m_orderByRequest[request.requestId] = orderId;
        return "<newOrder status=\"okay\"><orderReceipt orderId=\"" + orderId + "\"/>" + inner + balance(request.card) +
               "</newOrder>";
    };
    // The count comes first so that asking about an unknown card does not create it.
    const bool active = m_cards.count(request.card) && m_cards[request.card].active;
    std::string body;
    const std::string& op = request.operation;
    if (op == "activate") {
        if (active) {
            body = declined("newOrder", "Card already active", balance(request.card));
        } else {
            // The amount becomes the balance and is not added to an old one; a closed card can be
            // activated again this way.
            m_cards[request.card] = Card{request.amount, true};
            body = newOrder(op, request.amount, {});
        }
    } else if (op == "addValue") {
        if (!active) {
            body = declined("newOrder", "Card not active");
        } else {
            m_cards[request.card].balance += request.amount;
            body = newOrder(op, request.amount, {});
        }
    } else if (op == "storedValuePayment") {
        Card* card = active ? &m_cards[request.card] : nullptr;
        if (!card) {
            body = declined("newOrder", "Card not active");
        } else if (request.amount <= card->balance) {
            card->balance -= request.amount;
            body = newOrder(op, request.amount, {});
        } else if (request.acceptNsf && card->balance > 0) {
            // Saved before the balance is cleared. With a balance of 300 and a request for 500,
            // the order and the "actual" attribute both say 300 and the card is left with 0.
            const long long taken = card->balance;
            card->balance = 0;
            body = newOrder(op, taken, "<adjustedPayment currency=\"USD\" actual=\"" + std::to_string(taken) + "\"/>");
        } else {
            body = declined("newOrder", "Insufficient funds", balance(request.card));
        }
    } else if (op == "balanceInquiry") {
        body = active ? "<balanceInquiry status=\"okay\"/>" + balance(request.card)
                      : declined("balanceInquiry", "Card not active");
    } else if (op == "close") {
        if (!active) {
            body = declined("close", "Card not active");
        } else {
            // The balance paid out is the one before the close.
            body = "<close status=\"okay\"/>" + balance(request.card);
            // The card stays known, so it is reported as CLOSED from now on. No order is made, so
            // a close cannot be voided.
            m_cards[request.card] = Card{0, false};
        }
    } else if (op == "voidOrderById") {
        auto order = m_orders.find(request.orderId);
        // An order already taken back, by a void or by a reversal, is answered like an unknown
        // one.
        if (order == m_orders.end() || order->second.undone) {
            body = declined("voidOrderById", "Order not found");
        } else {
            // Undone first, so that the balance in the answer already includes the returned
            // amount.
            const std::string undone = Undo(order->second);
            body = "<voidOrderById status=\"okay\">" + undone + balance(order->second.card) + "</voidOrderById>";
        }
    } else if (op == "timeoutReversal") {
        // Nothing to take back is no failure: the original may never have arrived.
        auto byRequest = m_orderByRequest.find(request.reversedRequestId);
        std::string card;
        if (byRequest != m_orderByRequest.end()) {
            Order& order = m_orders[byRequest->second];
            card = order.card;
            // A repeated reversal changes nothing and is still answered "okay" with the current
            // balance.
            if (!order.undone) Undo(order);
        }
        body = "<timeoutReversal status=\"okay\"/>" + balance(card);
    } else {
        // Also the answer when the XML held no known operation at all.
        body = "<error status=\"failed\" reason=\"Unknown request\"/>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<response xmlns=\"" + EscapeXml(request.xmlNamespace) +
           "\" requestId=\"" + EscapeXml(request.requestId) + "\">" + body + "</response>\r\n";
}

// Keeps the length and shows at most the last four digits of the account number: "6001234567=2512"
// becomes "******4567*****".
std::string MaskCardValue(const std::string& card) {
    // The account number ends at the Track2 separator; nothing after it is shown.
    const std::size_t end = std::min(card.find('='), card.size());
    std::size_t digits = 0;
    std::string out(card.size(), '*');
    for (std::size_t i = end; i-- > 0 && digits < 4;) {
        // Only an unbroken run of digits at the end is shown: "12345AB6" leaves just the 6.
        if (!std::isdigit(static_cast<unsigned char>(card[i]))) break;
        out[i] = card[i];
        ++digits;
    }
    // Short values are shown not at all.
    return end > 4 ? out : std::string(card.size(), '*');
}

std::string MaskedRequestText(const std::string& text) {
    std::string out = text;
    for (const std::string key : {"password=\"", "val=\""}) {
        std::size_t from = 0;
        while ((from = out.find(key, from)) != std::string::npos) {
            const std::size_t start = from + key.size();
            const std::size_t end = out.find('"', start);
            if (end == std::string::npos) break;
            const std::string value = out.substr(start, end - start);
            out.replace(start, value.size(), key == "val=\"" ? MaskCardValue(value) : std::string(value.size(), '*'));
            // Still the position of the closing quote, because both masks are as long as the value
            // they replace.
            from = end;
        }
    }
    return out;
}

}  // namespace hostsim
