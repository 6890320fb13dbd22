// Help texts: every native method's help is a raw-string constant beside the method.  A text shared
// by several methods that differ in a few words (the class, a parameter name, a rate) is one template
// whose {word} placeholders are filled here, so the shared text is written once.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace zelqa::bind {

// `text` with every "{key}" replaced by its value.  A key the text lacks, and a "{word}" (braces
// around a bare identifier) left over, are programming errors; other braces (`{"type": ...}`,
// `{0, 1}`, `{:.2e}`) are text.
inline std::string fill_doc(std::string_view text,
                            std::initializer_list<std::pair<std::string_view, std::string_view>> words) {
    std::string out(text);
    for (const auto& [key, value] : words) {
        const std::string placeholder = "{" + std::string(key) + "}";
        std::size_t at = out.find(placeholder);
        if (at == std::string::npos) throw std::logic_error("help text has no placeholder " + placeholder);
        while (at != std::string::npos) {
            out.replace(at, placeholder.size(), value);
            at = out.find(placeholder, at + value.size());
        }
    }
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t open = out.find('{'); open != std::string::npos; open = out.find('{', open + 1)) {
        std::size_t end = open + 1;
        if (end == out.size() || !letter(out[end])) continue;
        while (end < out.size() && (letter(out[end]) || digit(out[end]))) ++end;
        if (end < out.size() && out[end] == '}')
            throw std::logic_error("help text \"" + out.substr(0, out.find('\n')) + "\" has an unfilled placeholder " +
                                   out.substr(open, end + 1 - open));
    }
    return out;
}

}  // namespace zelqa::bind
