#pragma once
// One boolean behind a class: the success or state flag of a long-lived object (a download's outcome,
// a dialog's reload mark). Written by one thread and read by another only after the writer has ended.

class CFlagValue {
public:
    CFlagValue() = default;
    explicit CFlagValue(bool value) : m_bValue(value) {}
    virtual ~CFlagValue() = default;
    CFlagValue(const CFlagValue&) = default;
    CFlagValue& operator=(const CFlagValue&) = default;

    void Set(bool value = true) { m_bValue = value; }
    void Clear() { m_bValue = false; }
    bool IsSet() const { return m_bValue; }
    explicit operator bool() const { return m_bValue; }

private:
    bool m_bValue = false;
};
