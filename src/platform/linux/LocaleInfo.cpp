#include "platform/LocaleInfo.h"

#if defined(__GLIBC__)
#include <langinfo.h>
#include <locale.h>
#endif

namespace arvo {

QString LocaleTelephoneCode() {
#if defined(__GLIBC__)
    // The locale the environment names for LC_TELEPHONE (LC_ALL, then LC_TELEPHONE, then LANG),
    // read into a locale object of its own so that the process's locale stays untouched. A
    // locale that is not installed gives nothing; so does "C", whose international prefix is
    // empty.
    const locale_t telephone = newlocale(LC_TELEPHONE_MASK, "", locale_t(nullptr));
    if (telephone == locale_t(nullptr))
        return {};
    const char* prefix = nl_langinfo_l(_NL_TELEPHONE_INT_PREFIX, telephone);
    const QString code = prefix != nullptr ? QString::fromLocal8Bit(prefix) : QString();
    freelocale(telephone);
    return code;
#else
    return {};
#endif
}

} // namespace arvo
