#pragma once
// The library's number texts are written and read with a point as the decimal mark, whatever locale
// the program has chosen (a desktop application takes the user's, in which 2.5 may print as "2,5"):
// for as long as a scope object lives, the calling thread uses the "C" locale. Internal to kvlib.

#include <locale.h>
#include <clocale>

class kvCLocaleScope {
public:
    kvCLocaleScope() {
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (cLocale != static_cast<locale_t>(nullptr)) m_Previous = uselocale(cLocale);
    }
    ~kvCLocaleScope() {
        if (m_Previous != static_cast<locale_t>(nullptr)) uselocale(m_Previous);
    }
    kvCLocaleScope(const kvCLocaleScope&) = delete;
    kvCLocaleScope& operator=(const kvCLocaleScope&) = delete;

private:
    locale_t m_Previous = static_cast<locale_t>(nullptr);
};
