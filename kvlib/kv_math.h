#pragma once
// The variables of kvString::ProcessMathStatement, the arithmetic evaluator: statements over decimal
// numbers with + - * /, worked strictly from left to right (2+3*4 is 20), grouped only by parentheses,
// whose groups' values travel as "%+2.15f" text.

#include "kvlib/kv_string.h"

#include <vector>

// One variable: its name exactly as it stands in the statement, and its value.
struct kvMathVariable {
    kvString m_Name;
    double m_Value = 0.0;
};

using kvMathVariables = std::vector<kvMathVariable>;
