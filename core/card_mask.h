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

// Masks, in place, every card number that stands anywhere in the text, whatever field (or none) holds it,
// when its Luhn check digit is right:
// - a run of 13 to 19 ASCII digits, bounded by non-digits or the ends of the text;
// - 13 to 19 digits written in groups of one to six, the groups joined by single spaces, single dashes
//   or single dots, the same separator throughout ("4333 4567 8901 2345", "3782-822463-10005"). Any
//   stretch of consecutive groups counts, so a number typed after another short number is found too;
//   a run right after an 'X' is the rest of a masked number and no group.
// All but the last four digits become 'X'; separators stay. Longer and shorter runs and numbers that
// fail the check stay (references, amounts, dates, sequence numbers). Masking an already masked text
// changes nothing.
void MaskCardNumbers(std::string& text);
