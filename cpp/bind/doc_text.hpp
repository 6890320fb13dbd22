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

// `text` with every "{key}" replaced by its value; a key the text lacks is a programming error.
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
    return out;
}

}  // namespace zelqa::bind
