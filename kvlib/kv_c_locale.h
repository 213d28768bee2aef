#pragma once
// The library's texts are formatted and read in one fixed locale, whatever locale the program has
// chosen (a desktop application takes the user's, in which 2.5 may print as "2,5"): for as long as a
// scope object lives, the calling thread uses C.UTF-8, the "C" rules (a point as the decimal mark,
// the neutral names) with UTF-8 as the character set, so that wide text and wide characters are written
// as the UTF-8 that narrow text is. Debian 12 installs C.UTF-8 with its C library (libc-bin); where it
// is missing the plain "C" locale stands in, which refuses wide characters beyond ASCII. Per thread
// (uselocale), never the process's locale. Internal to kvlib.

#include <locale.h>
#include <clocale>

// The neutral locale: C.UTF-8, else "C"; null when neither can be made. Made once, at program start
// (kv_c_locale.cpp), and never freed.
locale_t kvNeutralLocale() noexcept;

class kvCLocaleScope {
public:
    kvCLocaleScope() {
        const locale_t neutral = kvNeutralLocale();
        if (neutral != static_cast<locale_t>(nullptr)) m_Previous = uselocale(neutral);
    }
    ~kvCLocaleScope() {
        if (m_Previous != static_cast<locale_t>(nullptr)) uselocale(m_Previous);
    }
    kvCLocaleScope(const kvCLocaleScope&) = delete;
    kvCLocaleScope& operator=(const kvCLocaleScope&) = delete;

private:
    locale_t m_Previous = static_cast<locale_t>(nullptr);
};
