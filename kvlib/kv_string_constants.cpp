#include "kvlib/kv_string_constants.h"

// The set first, empty; building kvStrTrue fills it, so it is full before any other constant exists.
// Priorities 101 and 102 run before every static object without one; destruction runs in reverse.
__attribute__((init_priority(101))) std::set<kvString> kvTrueWords;

namespace {

// Fills kvTrueWords and hands back the text of kvStrTrue.
const char* InitTrueWords() {
    for (const char* word : {"TRUE", "T", "YES", "Y", "ON", "1"}) kvTrueWords.insert(kvString(word));
    return "true";
}

}  // namespace

#define KV_CONSTANT(name, text) __attribute__((init_priority(102))) const kvString name(text)

KV_CONSTANT(kvStrTrue, InitTrueWords());
KV_CONSTANT(kvStrFalse, "false");
KV_CONSTANT(kvStrAttrAssign, "=");
KV_CONSTANT(kvStrAttrQuote, "\"");
KV_CONSTANT(kvStrWhiteSpace, "\t\n\v\f\r ");
KV_CONSTANT(kvStrZero, "0");
KV_CONSTANT(kvStrOne, "1");
KV_CONSTANT(kvStrNine, "9");
KV_CONSTANT(kvStrEmpty, "");
KV_CONSTANT(kvStrSpace, " ");
KV_CONSTANT(kvStrColon, ":");
KV_CONSTANT(kvStrComma, ",");
KV_CONSTANT(kvStrPeriod, ".");
KV_CONSTANT(kvStrDash, "-");
KV_CONSTANT(kvStrCRLF, "\r\n");
KV_CONSTANT(kvStrNewLine, "\r\n");
KV_CONSTANT(kvStrCR, "\r");
KV_CONSTANT(kvStrLF, "\n");
KV_CONSTANT(kvStrTab, "\t");
KV_CONSTANT(kvStrBackslash, "\\");
KV_CONSTANT(kvStrSlash, "/");
KV_CONSTANT(kvStrSlashAlt, "/");
KV_CONSTANT(kvStrOpenParen, "(");
KV_CONSTANT(kvStrCloseParen, ")");
KV_CONSTANT(kvStrOpenBracket, "[");
KV_CONSTANT(kvStrCloseBracket, "]");
KV_CONSTANT(kvStrOpenBrace, "{");
KV_CONSTANT(kvStrCloseBrace, "}");
KV_CONSTANT(kvStrOpenSingleQuote, "'");
KV_CONSTANT(kvStrCloseSingleQuote, "'");
KV_CONSTANT(kvStrOpenDoubleQuote, "\"");
KV_CONSTANT(kvStrCloseDoubleQuote, "\"");
KV_CONSTANT(kvStrEqualOp, "=");
KV_CONSTANT(kvStrNotEqualOp, "<>");
KV_CONSTANT(kvStrGreaterOp, ">");
KV_CONSTANT(kvStrGreaterEqualOp, ">=");
KV_CONSTANT(kvStrLessOp, "<");
KV_CONSTANT(kvStrLessEqualOp, "<=");
KV_CONSTANT(kvStrPlusOp, "+");
KV_CONSTANT(kvStrMinusOp, "-");
KV_CONSTANT(kvStrMultiplyOp, "*");
KV_CONSTANT(kvStrDivideOp, "/");
KV_CONSTANT(kvStrAsterisk, "*");
KV_CONSTANT(kvStrSemicolon, ";");
KV_CONSTANT(kvStrOrOp, "|");
KV_CONSTANT(kvStrNotOp, "!");
KV_CONSTANT(kvStrQuestionMark, "?");

#undef KV_CONSTANT
