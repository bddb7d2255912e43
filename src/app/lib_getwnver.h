#pragma once

namespace th {

/// Platform codes of GetWindowsVersion. The administrator check and the
/// service control run only on kPlatformNt.
inline constexpr int kPlatformNt = 12;
inline constexpr int kPlatform95 = 11;
inline constexpr int kPlatform98 = 13;
inline constexpr int kPlatformWin32s = 10;
inline constexpr int kPlatformUnknown = 0;

/// This platform's code: always kPlatformNt on Linux (a multi-user system
/// with privileges and services).
[[nodiscard]] int GetWindowsVersion();

} // namespace th
