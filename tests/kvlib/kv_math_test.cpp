/*
 * Checks the arithmetic evaluator built into kvString, mostly through two helpers: Evaluate
 * returns the number and can hand back its text, and FailureOf turns an exception into its message
 * so that failures can be compared in a table. The cases fix an unusual grammar: operators have no
 * precedence, and characters that mean nothing are passed over instead of being reported. Group
 * results and variables enter the statement as text with fifteen decimals, which explains both the
 * rounding and the substitution results expected here. The tests share no state and can run in any
 * order.
 */
#include "kvlib/kv_math.h"

#include "kvlib/kv_exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct SStatementCase {
    const char* statement;
    double value;
    const char* text;  // the result text; null: not checked
};

// A null variables pointer means that nothing is substituted, and a null text means that only the
// number is wanted.
double Evaluate(const char* statement, const kvMathVariables* variables = nullptr, kvString* text = nullptr) {
    return kvString(statement).ProcessMathStatement(variables, text);
}

// A statement that evaluates normally gives "no failure", which matches neither expected message,
// so a missing exception shows up as a plain mismatch. Other exception types are not caught here.
std::string FailureOf(const char* statement) {
    try {
        Evaluate(statement);
    } catch (const kvException& failure) {
        return failure.m_Message;
    }
    return "no failure";
}

}  // namespace

TEST(KvMath, StatementsAreWorkedFromLeftToRightAndGroupedOnlyByParentheses) {
    // Without precedence 2+3*4 is (2+3)*4 = 20. A minus after an operator is a sign, so 5--3 is
    // 5-(-3) = 8. In 4+1.2.3*2 the malformed number goes together with its plus, leaving 4*2 = 8.
    const SStatementCase cases[] = {
        {"2+3*4", 20, "+20.000000000000000"},
        {"2+(3*4)", 14, nullptr},
        {"10/4", 2.5, "+2.500000000000000"},
        {"-5+3", -2, "-2.000000000000000"},
        {"3*-2", -6, nullptr},
        {".5*2", 1, nullptr},
        {"2 + 3", 5, nullptr},
        {"7", 7, "+7.000000000000000"},
        {"", 0, "+0.000000000000000"},
        {"   ", 0, nullptr},
        {"((1+2)*(3+4))", 21, nullptr},
        {"(1+2)*(1+2)", 9, nullptr},
        {"2*(0-3)", -6, nullptr},
        {"5--3", 8, nullptr},
        {"1.2.3+1", 2.2, nullptr},  // the first number is read by atof up to its second point
        {"4+1.2.3*2", 8, nullptr},  // a malformed number after an operator is dropped
        {"abc", 0, nullptr},        // letters are passed over
        {"(((2)))", 2, nullptr},
        {"1+(2*(3+4))", 15, nullptr},
    };
    for (const SStatementCase& c : cases) {
        kvString text;
        EXPECT_DOUBLE_EQ(Evaluate(c.statement, nullptr, &text), c.value) << c.statement;
        if (c.text) {
            EXPECT_EQ(text, c.text) << c.statement;
        }
    }
}

TEST(KvMath, AGroupsValueTravelsAsTextWithFifteenDecimals) {
    kvString text;
    // The group gives "+0.333333333333333", and three times that is 0.999999999999999. Passing the
    // group on as a double would give 1 instead.
    const double value = Evaluate("(1/3)*3", nullptr, &text);
    EXPECT_LT(value, 1.0);
    EXPECT_EQ(text, "+0.999999999999999");
}

TEST(KvMath, VariablesAreReplacedInListOrderAlsoInsideLongerNames) {
    const kvMathVariables x{{kvString("x"), 3}};
    EXPECT_DOUBLE_EQ(Evaluate("x*2", &x), 6);
    // "x" inside "xy" is replaced first: "xy" becomes "+3.000000000000000y", and y is passed over.
    const kvMathVariables both{{kvString("x"), 3}, {kvString("xy"), 10}};
    EXPECT_DOUBLE_EQ(Evaluate("xy+1", &both), 4);
    const kvMathVariables reversed{{kvString("xy"), 10}, {kvString("x"), 3}};
    // With the longer name first, xy becomes 10 before x is looked for, so the sum is 10+3.
    // Callers whose names contain one another have to list the longest first.
    EXPECT_DOUBLE_EQ(Evaluate("xy+x", &reversed), 13);
    // A digits-only statement with a substitution is still evaluated, not read as a number.
    const kvMathVariables one{{kvString("1"), 5}};
    EXPECT_DOUBLE_EQ(Evaluate("1", &one), 5);
    // An unknown variable is passed over as letters.
    EXPECT_DOUBLE_EQ(Evaluate("y+2", &x), 2);
}

TEST(KvMath, DivisionByZeroAndUnbalancedParenthesesThrowTheirMessages) {
    const char* const divide = "Failed to process math statement: divide by zero.";
    const char* const unbalanced = "Failed to process math statement: unbalanced parenthesis.";
    // In 1/(2-2) the zero appears only after the group has been worked out, so the divisor has to
    // be checked during evaluation. The statement ")(" has as many closing as opening parentheses,
    // so comparing counts would not reveal it; the order matters.
    const std::pair<const char*, const char*> cases[] = {
        {"1/0", divide}, {"1/(2-2)", divide}, {"(1+2", unbalanced}, {"1+2)", unbalanced}, {")(", unbalanced},
    };
    for (const auto& [statement, message] : cases) EXPECT_EQ(FailureOf(statement), message) << statement;
}

TEST(KvMath, GroupsAreTheParenthesisedTextsInTheOrderOfTheirOpening) {
    kvStringVector groups;
    // The result equals the number of groups stored, and each group keeps its parentheses. The
    // same vector serves all three calls, so old groups have to be cleared, also for the empty
    // text. A text without parentheses counts as one group.
    EXPECT_EQ(kvString::EvaluateGroups(kvString("((1+2)*(3+4))"), groups), 3u);
    EXPECT_EQ(groups, (kvStringVector{kvString("((1+2)*(3+4))"), kvString("(1+2)"), kvString("(3+4)")}));
    EXPECT_EQ(kvString::EvaluateGroups(kvString("1+2"), groups), 1u);
    EXPECT_EQ(groups, (kvStringVector{kvString("1+2")}));
    EXPECT_EQ(kvString::EvaluateGroups(kvString(""), groups), 0u);
    EXPECT_TRUE(groups.empty());
}

TEST(KvMath, AnOperatorIsOneOfTheFour) {
    for (const char* text : {"+", "1-2", "a*b", "/"}) EXPECT_TRUE(kvString(text).ContainsOperator()) << text;
    for (const char* text : {"", "12", "(x)", "%"}) EXPECT_FALSE(kvString(text).ContainsOperator()) << text;
}

TEST(KvMath, LongStatementsAreWorkedWithoutACrash) {
    // Each of the 200 levels passes its value outwards as text, which loses nothing for the value
    // 1.
    std::string deep(200, '(');
    deep += "1";
    deep += std::string(200, ')');
    EXPECT_DOUBLE_EQ(Evaluate(deep.c_str()), 1);
    std::string sum = "0";
    // The 10000 additions are of whole numbers, which a double holds exactly, so the expected sum
    // needs no allowance for rounding.
    for (int i = 0; i < 10000; ++i) sum += "+1";
    EXPECT_DOUBLE_EQ(Evaluate(sum.c_str()), 10000);
}
