#pragma once

#include <QString>
#include <cmath>

namespace arvo {

// The number at the start of a text: leading blanks skipped, an optional sign, digits and "."
// as the decimal point; reading stops at the first character that cannot continue the number,
// and a text that does not begin with a number gives 0.
inline double LeadingNumber(const QString& text) {
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    const int start = i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    bool digits = false;
    while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
        ++i;
        digits = true;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
            ++i;
            digits = true;
        }
    }
    if (!digits)
        return 0.0;
    bool ok = false;
    const double value = text.mid(start, i - start).toDouble(&ok);
    return ok ? value : 0.0;
}

} // namespace arvo

namespace arvo {

// Rounds to the nearest whole number, a half to the even neighbour (12.5 is 12, 13.5 is 14),
// whatever rounding mode the processor is in.
inline double RoundHalfEven(double x) {
    const double below = std::floor(x);
    const double fraction = x - below;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0))
        return below + 1.0;
    return below;
}

} // namespace arvo
