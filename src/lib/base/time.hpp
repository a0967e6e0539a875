// A point in time: seconds and nanoseconds since the Unix epoch, plus the zone offset it was
// made in, so that it can be shown and stored in that zone.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace binkeeper {

/// A calendar breakdown of a Time in the zone it carries.
struct Civil {
  int64_t year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanosecond = 0;
  int weekday = 1;  // 0 = Sunday
};

class Time {
 public:
  /// The zero time: 0001-01-01 00:00:00 UTC.
  Time() = default;

  /// The instant `sec` seconds and `nsec` nanoseconds after the epoch, shown at `offset`
  /// seconds east of UTC. `nsec` may lie outside [0, 1e9); it is normalised.
  static Time Unix(int64_t sec, int64_t nsec = 0, int32_t offset = 0);
  /// The instant that the wall clock `civil` shows in the zone `offset` seconds east of UTC.
  static Time FromCivil(const Civil& civil, int32_t offset = 0);

  int64_t UnixSeconds() const { return sec_; }
  int64_t UnixMilli() const;
  int32_t Nanosecond() const { return nsec_; }
  /// Seconds east of UTC of the zone the time is shown in.
  int32_t Offset() const { return offset_; }
  /// The same instant shown in another zone.
  Time In(int32_t offset) const { return Unix(sec_, nsec_, offset); }
  bool IsZero() const { return sec_ == kZeroUnixSeconds && nsec_ == 0; }
  /// The calendar fields in the zone the time carries.
  Civil ToCivil() const;

  /// Same instant, whatever the zones.
  bool Equal(const Time& other) const { return sec_ == other.sec_ && nsec_ == other.nsec_; }
  /// Same instant and same zone.
  friend bool operator==(const Time&, const Time&) = default;

  static constexpr int64_t kZeroUnixSeconds = -62135596800;  // 0001-01-01T00:00:00Z

 private:
  int64_t sec_ = kZeroUnixSeconds;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

/// The time as "Mon Jan  2 15:04:05 2006" (day padded with a space) in the zone it carries.
std::string FormatAnsic(const Time& t);

}  // namespace binkeeper
