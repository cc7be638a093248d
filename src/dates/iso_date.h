// ISO 8601 dates and times as people and scripts write them (the extended
// form, with hyphens and colons):
//   2026-12                      1 December 2026, 00:00:00 local time
//   2026-12-01                   1 December 2026, 00:00:00 local time
//   2026-12-01T08:30             08:30:00 local time; "t" or one blank for "T"
//   2026-12-01 08:30:15          08:30:15 local time
//   2026-12-01T08:30:15.250      a fraction of a second (also after a comma) is dropped
//   2026-12-01T08:30Z            with a zone the text is that instant: "Z" or "z" is
//   2026-12-01T08:30+01:00       GMT; an offset is +HH:MM, +HHMM or +HH, "-" west
//   2026-12-01T08:30:15-0500     of Greenwich
// Blanks around the text are allowed, none inside but the one for "T". Local
// time follows the zone's own rules (dates/local_time.h). The basic form
// (20261201) is not read: eight digits are the date field's YYMMDDHH.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

enum class IsoDate {
    notIso,      // the text has not this shape; other readers may try it
    date,        // *pt is its time
    impossible,  // the shape, but no such date, time or offset (2026-02-30, month 13,
                 // 24:00, second 60, an offset past 23:59, year 0000)
};

IsoDate ReadIsoDate(std::string_view text, time64* pt);

// t as "2026-12-01T08:30:00+01:00": local time with its offset ("+00:00" in
// GMT), which ReadIsoDate reads back as t; as GMT with "Z" where the local
// offset is not whole minutes or the local year lies outside 1..9999 (and as
// the epoch where the GMT year does too).
std::string IsoDateText(time64 t);
