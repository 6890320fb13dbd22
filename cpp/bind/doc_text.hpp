// Help texts: every native method's help is a raw-string constant beside the method.  A text shared
// by several methods that differ in a few words (the class, a parameter name, a rate) is one template
// whose {word} placeholders are filled here, so the shared text is written once.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelqa::bind {

// `text` with every "{key}" replaced by its value (which goes in as it is).  As in Python's
// str.format, "{{" and "}}" write one brace: "{{word}}" gives "{word}".  Any other brace is text
// (`{"type": ...}`, `{0, 1}`, `{:.2e}`).  Programming errors: a key the text lacks, a "{word}" (braces
// around a bare identifier) left unfilled, and more "}}" than "{{" (a text ending two braces, such as
// `{"a": {"b": 1}}`, which would lose one: write it as str.format wants, `{{"a": {{"b": 1}}}}`).
inline std::string fill_doc(std::string_view text,
                            std::initializer_list<std::pair<std::string_view, std::string_view>> words) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string out;
    out.reserve(text.size());
    std::vector<bool> used(words.size(), false);
    std::string unfilled;
    std::size_t opened = 0;  // "{{" written as "{"
    std::size_t closed = 0;  // "}}" written as "}"
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
            ++(c == '{' ? opened : closed);
            out += c;
            i += 2;
            continue;
        }
        std::size_t end = i + 1;
        if (c == '{' && end < text.size() && letter(text[end])) {
            while (end < text.size() && (letter(text[end]) || digit(text[end]))) ++end;
            if (end < text.size() && text[end] == '}') {
                const std::string_view word = text.substr(i + 1, end - i - 1);
                std::size_t k = 0;
                while (k < words.size() && words.begin()[k].first != word) ++k;
                if (k < words.size()) {
                    out += words.begin()[k].second;
                    used[k] = true;
                } else {
                    if (unfilled.empty()) unfilled = "{" + std::string(word) + "}";
                    out += text.substr(i, end + 1 - i);
                }
                i = end + 1;
                continue;
            }
        }
        out += c;
        ++i;
    }
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (!used[k])
            throw std::logic_error("help text has no placeholder {" + std::string(words.begin()[k].first) + "}");
    }
    if (!unfilled.empty())
        throw std::logic_error("help text \"" + out.substr(0, out.find('\n')) + "\" has an unfilled placeholder " +
                               unfilled);
    if (closed > opened)
        throw std::logic_error("help text \"" + out.substr(0, out.find('\n')) +
                               "\" has more \"}}\" than \"{{\": each writes one brace, so double every brace of a "
                               "literal pair");
    return out;
}

}  // namespace zelqa::bind
