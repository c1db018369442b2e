// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <locale.h>

namespace quillet {

// libarchive turns names into the thread's locale and back; under a non-UTF-8 process locale
// ("C" in a bare environment) names outside ASCII would come out as '?'. Linux names are UTF-8,
// so the calling thread reads names under C.UTF-8 for the duration of a library call.
class Utf8Names {
public:
    Utf8Names()
    {
        static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
        if (utf8)
            m_previous = ::uselocale(utf8);
    }
    ~Utf8Names()
    {
        if (m_previous)
            ::uselocale(m_previous);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t m_previous{};
};

} // namespace quillet
