#pragma once
// Masking of card data (track data, account number, expiry date, card verification value) in texts that
// are about to be logged. Card data must never reach a log, so every occurrence of each field is masked.

#include <string>

// Where the value of a card field ends.
enum class ECardValueEnd {
    // A request text: the value runs to the next FS (0x1C) or to the end of the text.
    FieldSeparator,
    // A whole log entry, where the request text sits inside other text ("Request ->[...] from ..."):
    // the value also ends at ']' or at any other control character, so the text around it stays intact.
    LogEntry,
};

// Masks, in place, every "Track2=", "AcctNo=", "ExpDate=" and "CVVData=" value of the text:
// - Track2: with '=' in the value, every character before the first '=' except the last four becomes 'X',
//   the '=' stays and everything after it becomes 'X'; without '=', all but the last four become 'X'.
// - AcctNo: all but the last four characters become 'X'.
// - ExpDate, CVVData: every character becomes 'X'.
// Masking an already masked text changes nothing.
void MaskCardData(std::string& text, ECardValueEnd valueEnd = ECardValueEnd::FieldSeparator);

// Masks, in place, every card number that stands anywhere in the text, whatever field (or none) holds it:
// a run of 13 to 19 ASCII digits, bounded by non-digits or the ends of the text, whose Luhn check digit
// is right. All but its last four digits become 'X'. Longer and shorter runs and runs that fail the check
// stay (references, amounts, sequence numbers). Masking an already masked text changes nothing.
void MaskCardNumbers(std::string& text);
