#include "kvlib/kv_c_locale.h"

namespace {

locale_t MakeNeutral() noexcept {
    const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 != static_cast<locale_t>(nullptr)) return utf8;
    return newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
}

}  // namespace

locale_t kvNeutralLocale() noexcept {
    static const locale_t neutral = MakeNeutral();
    return neutral;
}

namespace {

// The locale is made at program start, with the library's first constants, rather than on first use:
// newlocale reads LOCPATH, which the program may set later on, and the C library then keeps for good
// the search path it built from it.
struct NeutralLocaleAtStart {
    NeutralLocaleAtStart() { (void)kvNeutralLocale(); }
};
__attribute__((init_priority(101))) const NeutralLocaleAtStart g_NeutralLocaleAtStart;

}  // namespace
