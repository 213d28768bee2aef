#pragma once
// The library's constant texts and kvTrueWords, the words that kvString::ToBool takes for true. They
// are built before every other static object of the program (GCC's init_priority puts them first) and
// destroyed after all of them, so a static object anywhere may use them while it is built or destroyed.
// They are only read once built.

#include "kvlib/kv_string.h"

#include <set>

// "TRUE", "T", "YES", "Y", "ON", "1", ordered by the standard string comparison.
extern std::set<kvString> kvTrueWords;

// Boolean words.
extern const kvString kvStrTrue;   // "true"
extern const kvString kvStrFalse;  // "false"
// XML attribute.
extern const kvString kvStrAttrAssign;  // "="
extern const kvString kvStrAttrQuote;   // one double quotation mark
// White space: tab, line feed, vertical tab, form feed, carriage return, space; the only white-space
// definition of the library's trimming.
extern const kvString kvStrWhiteSpace;
// Digits.
extern const kvString kvStrZero;  // "0"
extern const kvString kvStrOne;   // "1"
extern const kvString kvStrNine;  // "9"
// Empty and blank.
extern const kvString kvStrEmpty;
extern const kvString kvStrSpace;  // " "
// Separators.
extern const kvString kvStrColon;   // ":"
extern const kvString kvStrComma;   // ","
extern const kvString kvStrPeriod;  // "."
extern const kvString kvStrDash;    // "-"
// Line ends: kvStrCRLF and kvStrNewLine are two objects with the same text.
extern const kvString kvStrCRLF;     // CR LF
extern const kvString kvStrNewLine;  // CR LF
extern const kvString kvStrCR;
extern const kvString kvStrLF;
extern const kvString kvStrTab;
// Path characters.
extern const kvString kvStrBackslash;  // one backslash
extern const kvString kvStrSlash;      // "/"
extern const kvString kvStrSlashAlt;   // "/"
// Brackets.
extern const kvString kvStrOpenParen;     // "("
extern const kvString kvStrCloseParen;    // ")"
extern const kvString kvStrOpenBracket;   // "["
extern const kvString kvStrCloseBracket;  // "]"
extern const kvString kvStrOpenBrace;     // "{"
extern const kvString kvStrCloseBrace;    // "}"
// Quotation marks.
extern const kvString kvStrOpenSingleQuote;   // one apostrophe
extern const kvString kvStrCloseSingleQuote;  // one apostrophe
extern const kvString kvStrOpenDoubleQuote;   // one double quotation mark
extern const kvString kvStrCloseDoubleQuote;  // one double quotation mark
// Comparison operators.
extern const kvString kvStrEqualOp;         // "="
extern const kvString kvStrNotEqualOp;      // "<>"
extern const kvString kvStrGreaterOp;       // ">"
extern const kvString kvStrGreaterEqualOp;  // ">="
extern const kvString kvStrLessOp;          // "<"
extern const kvString kvStrLessEqualOp;     // "<="
// Arithmetic operators.
extern const kvString kvStrPlusOp;      // "+"
extern const kvString kvStrMinusOp;     // "-"
extern const kvString kvStrMultiplyOp;  // "*"
extern const kvString kvStrDivideOp;    // "/"
// Other marks.
extern const kvString kvStrAsterisk;      // "*"
extern const kvString kvStrSemicolon;     // ";"
extern const kvString kvStrOrOp;          // "|"
extern const kvString kvStrNotOp;         // "!"
extern const kvString kvStrQuestionMark;  // "?"
