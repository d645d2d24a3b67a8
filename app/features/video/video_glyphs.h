#pragma once

// The Lucide glyphs of the video screens, by the font's own names: every control takes its
// glyph from here, so a code point is written once and checked against its name once.
namespace vorlix::video::glyph {

inline constexpr char32_t audioLines = 0xE55A;        // audio-lines
inline constexpr char32_t check = 0xE06C;             // check
inline constexpr char32_t download = 0xE0B2;         // download
inline constexpr char32_t ellipsisVertical = 0xE0B7;  // ellipsis-vertical
inline constexpr char32_t fileText = 0xE0CC;          // file-text
inline constexpr char32_t film = 0xE0D0;              // film
inline constexpr char32_t grid3x3 = 0xE0E9;           // grid-3-x-3
inline constexpr char32_t history = 0xE1F5;           // history
inline constexpr char32_t image = 0xE0F6;             // image
inline constexpr char32_t info = 0xE0F9;              // info
inline constexpr char32_t layoutGrid = 0xE0FF;        // layout-grid
inline constexpr char32_t list = 0xE106;              // list
inline constexpr char32_t lock = 0xE10B;              // lock
inline constexpr char32_t logIn = 0xE10D;             // log-in
inline constexpr char32_t play = 0xE13C;              // play
inline constexpr char32_t plus = 0xE13D;              // plus
inline constexpr char32_t refreshCw = 0xE145;         // refresh-cw
inline constexpr char32_t rotateCcw = 0xE148;         // rotate-ccw
inline constexpr char32_t settings = 0xE154;          // settings
inline constexpr char32_t shieldCheck = 0xE1FF;       // shield-check
inline constexpr char32_t sparkles = 0xE412;          // sparkles
inline constexpr char32_t upload = 0xE19E;            // upload
inline constexpr char32_t x = 0xE1B2;                 // x

}  // namespace vorlix::video::glyph
