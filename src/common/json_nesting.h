#pragma once

#include <string_view>

// Shared by the application's JSON reader and the model loader, which sits below it.
namespace json_nesting {

// True when arrays and objects in the JSON text nest at most maxDepth deep: one linear pass
// that counts brackets outside strings (escapes honoured). Made before parsing, because code
// that copies or writes back a parsed value recurses once per level.
inline bool within(std::string_view text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace json_nesting
