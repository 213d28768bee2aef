/*
 * Evaluates arithmetic text by rewriting it step by step. ProcessMathStatement puts variable
 * values into the text, EvaluateGroups lists the parenthesised parts, and EvaluateFlat works out
 * each part, whose result goes back into the text as a signed number until a flat statement is
 * left. Intermediate results travel as text, so they are rounded to 15 decimals on the way.
 */
#include "kvlib/kv_math.h"

#include "kvlib/kv_c_locale.h"
#include "kvlib/kv_exception.h"
#include "kvlib/kv_string_constants.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// A value as the groups carry it: "%+2.15f".
kvString ValueText(double value) { return kvString().DoubleToText(value); }

bool IsOperator(char c) { return c == '+' || c == '-' || c == '*' || c == '/'; }

}  // namespace

double kvString::ProcessMathStatement(const std::vector<kvMathVariable>* variables, kvString* result) const {
    // The numbers and the groups' texts have a point as the decimal mark.
    const kvCLocaleScope point;
    double value = 0.0;
    if (!empty()) {
        kvString statement(*this);
        bool substituted = false;
        if (variables) {
            // Plain text replacement in vector order, so a name contained in a longer one has to
            // come after it. With x = 2, "3*x" becomes "3*+2.000000000000000"; EvaluateFlat takes
            // the '+' behind the '*' as the number's sign.
            for (const kvMathVariable& variable : *variables) {
                if (statement.Replace(variable.m_Name, ValueText(variable.m_Value), true, npos) > 0) substituted = true;
            }
        }
        statement.Trim();
        if (!substituted && statement.IsNumeric(true)) {
            value = std::atof(statement.c_str());
        } else {
            kvStringVector groups;
            const size_type count = EvaluateGroups(statement, groups);
            if (count == 0) {
                value = EvaluateFlat(statement);
            } else {
                size_type first = 0;
                while (first < count) {
                    if (groups[first].empty()) {
                        ++first;
                        continue;
                    }
                    // The group and the groups nested in it, which follow it in the order of their "(".
                    const size_type nested = std::max<size_type>(1, groups[first].Count(kvStrOpenParen));
                    const size_type last = std::min(first + nested, count) - 1;
                    // Saved because the loop below rewrites groups[first], while statement still
                    // holds the original text. In "2*((1+2)*3)" the groups are "((1+2)*3)" and
                    // "(1+2)": the second gives 3 and turns the first into
                    // "(+3.000000000000000*3)", which gives 9; kept is then replaced in statement,
                    // leaving 2 times 9, or 18.
                    const kvString kept(groups[first]);
                    double groupValue = 0.0;
                    // Runs from last down to first without the unsigned index passing below zero.
                    // Inner groups stand behind the ones around them, so a group is free of nested
                    // parentheses by the time it is evaluated.
                    for (size_type k = last + 1; k-- > first;) {
                        groupValue = EvaluateFlat(groups[k]);
                        if (nested > 1) {
                            const kvString inner(groups[k]);
                            const kvString text = ValueText(groupValue);
                            for (size_type outer = 0; outer < k; ++outer)
                                groups[outer].Replace(inner, text, true, npos);
                        }
                    }
                    statement.Replace(kept, ValueText(groupValue), true, npos);
                    first += nested;
                }
                value = statement.ContainsOperator() ? EvaluateFlat(statement) : std::atof(statement.c_str());
            }
        }
    }
    if (result) *result = ValueText(value);
    return value;
}

kvString::size_type kvString::EvaluateGroups(const kvString& statement, kvStringVector& groups) {
    groups.clear();
    if (statement.empty()) return 0;
    struct SPair {
        size_type open;
        size_type close;
    };
    std::vector<SPair> pairs;
    std::vector<size_type> open;  // indices into pairs of the pairs still open, innermost last
    bool unbalanced = false;
    size_type opens = 0;
    size_type closes = 0;
    for (size_type i = 0; i < statement.size(); ++i) {
        if (statement[i] == '(') {
            ++opens;
            pairs.push_back({i, npos});
            open.push_back(pairs.size() - 1);
        } else if (statement[i] == ')') {
            ++closes;
            if (open.empty()) {
                // Comparing the counts is not enough: ")(" has one of each, and only this flag
                // catches it.
                unbalanced = true;
            } else {
                pairs[open.back()].close = i;
                open.pop_back();
            }
        }
    }
    if (unbalanced || opens != closes) throw kvException("Failed to process math statement: unbalanced parenthesis.");
    if (pairs.empty()) {
        groups.push_back(statement);
        return 1;
    }
    for (const SPair& pair : pairs) {
        // The parentheses are part of the group, so replacing it by its value removes them too. In
        // "2*(1+2)" open is 2 and close 6, which gives 5 characters. The balance check above
        // guarantees that close is set.
        kvString group(statement.substr(pair.open, pair.close - pair.open + 1));
        group.Trim();
        if (!group.empty()) groups.push_back(group);
    }
    return groups.size();
}

// Applies operators strictly from left to right, without precedence: "2+3*4" goes 2, 5, 20. An
// operator only becomes pending; it is applied when the next one, or the end, completes the number
// after it. A '+' or '-' with no number begun starts a signed number, so "2*-3" gives -6. Other
// characters, parentheses and blanks among them, are skipped.
double kvString::EvaluateFlat(const kvString& text) {
    const kvCLocaleScope point;
    double accumulator = 0.0;
    bool hasValue = false;
    char pending = '\0';
    std::string token;  // the number being read; its first character is always its sign
    const size_type length = text.size();
    for (size_type i = 0; i <= length; ++i) {
        // Past the last character the pending operator applies the last number.
        const char c = i < length ? text[i] : pending;
        if (IsOperator(c)) {
            if (!token.empty() && !hasValue) {
                accumulator = std::atof(token.c_str());
                hasValue = true;
                pending = c;
                token.clear();
            } else if (!token.empty()) {
                if (kvString(token).IsNumeric(false)) {
                    const double number = std::atof(token.c_str());
                    switch (pending) {
                        case '+': accumulator += number; break;
                        case '-': accumulator -= number; break;
                        case '*': accumulator *= number; break;
                        case '/':
                            if (number == 0.0) throw kvException("Failed to process math statement: divide by zero.");
                            accumulator /= number;
                            break;
                        default: break;
                    }
                    token.clear();
                    pending = c;
                } else if (token.size() == 1 && (c == '+' || c == '-')) {
                    token[0] = c;  // a lone sign takes the new sign and is read on
                } else {
                    token.clear();  // a malformed number is dropped
                    pending = c;
                }
            } else if (c == '+' || c == '-') {
                token = c;
                if (pending == '\0') pending = c;
            }
        } else if (c == '.') {
            if (token.empty()) {
                token = "+0.";
            } else if (token.size() == 1) {
                token += "0.";
            } else {
                token += '.';
            }
        } else if (c >= '0' && c <= '9') {
            if (token.empty()) token = "+";
            token += c;
        }
    }
    // Reached by a lone unsigned number such as "5": no operator is pending, so the extra pass at
    // the end sees a zero character and does not take the number over.
    if (!hasValue && !token.empty()) accumulator = std::atof(token.c_str());
    return accumulator;
}

// A sign counts as an operator too, so "-5" gives true; EvaluateFlat then reads it as -5.
bool kvString::ContainsOperator() const {
    if (empty()) return false;
    for (const kvString* op : {&kvStrPlusOp, &kvStrMinusOp, &kvStrMultiplyOp, &kvStrDivideOp}) {
        if (find(*op) != npos) return true;
    }
    return false;
}
