/*
 * Parses a markup string into rich_text, which holds a list of styled text runs and a list of link
 * targets. parse_markup copies characters into a pending buffer. Each recognised tag in angle or
 * curly brackets first flushes that buffer as a run carrying the current style_state, then changes
 * the state. Bold, italic, underline and strike are nesting counters, while font, colour and link
 * are stacks whose top entry applies. Adjacent runs with equal style are merged, and plain() gives
 * back the text with the tags removed.
 */
#include "uikit/markup.h"

namespace uikit {

// Joins the run texts in order, so doubled brackets come back as single brackets and all styling
// is dropped.
std::string rich_text::plain() const {
    std::string out;
    for (auto& r : runs) out += r.text;
    return out;
}

namespace {

struct style_state {
    std::vector<int> fonts;
    std::vector<color> colours;
    // These are counters, not flags: in "<b><b>x</b>y</b>" the text y stays bold because the count
    // is still 1 after the first close.
    int bold = 0, italic = 0, underline = 0, strike = 0;
    // Indexes into out.links of the links open now, with the innermost one last.
    std::vector<int> links;
};

// Only spaces are stripped; tabs and newlines stay part of the tag name or argument.
std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

rich_text parse_markup(std::string_view m) {
    rich_text out;
    style_state st;
    std::string pending;
    // Turns pending into one run stamped with the style on top of st. It returns early on empty
    // pending, so two tags in a row make no empty run.
    auto flush = [&] {
        if (pending.empty()) return;
        text_run r;
        r.text = std::move(pending);
        // A moved-from string is valid but unspecified, so clear() puts pending back into a known
        // empty state for the next text.
        pending.clear();
        // -1 marks "no font" and colour 0 marks "no colour", and later drawing treats both as
        // unset.
        r.font = st.fonts.empty() ? -1 : st.fonts.back();
        r.colour = st.colours.empty() ? 0 : st.colours.back();
        r.bold = st.bold > 0;
        r.italic = st.italic > 0;
        r.underline = st.underline > 0;
        r.strike = st.strike > 0;
        r.link = st.links.empty() ? -1 : st.links.back();
        if (!out.runs.empty()) {
            auto& last = out.runs.back();
            // The probe copies r's style with last's text, so any mismatch can only come from
            // style. For example, "a<b></b>b" flushes "a", the two tags add nothing, and the final
            // "b" is merged into a single run "ab".
            text_run probe = r;
            probe.text = last.text;
            if (probe == last) {
                last.text += r.text;
                return;
            }
        }
        out.runs.push_back(std::move(r));
    };
    std::size_t i = 0;
    while (i < m.size()) {
        char c = m[i];
        // A doubled opener such as "<<" or "{{" is an escape: it gives one literal bracket and
        // skips both characters.
        if ((c == '<' || c == '{') && i + 1 < m.size() && m[i + 1] == c) {
            pending += c;
            i += 2;
            continue;
        }
        if (c == '<' || c == '{') {
            char close = c == '<' ? '>' : '}';
            // A tag opened with "<" ends at the first ">", and one opened with "{" ends at the
            // first "}".
            auto end = m.find(close, i + 1);
            // With no closing bracket, the rest of the input is kept as literal text and parsing
            // stops.
            if (end == std::string_view::npos) {
                pending += m.substr(i);
                break;
            }
            auto tag = trim(m.substr(i + 1, end - i - 1));
            bool closing = !tag.empty() && tag.front() == '/';
            if (closing) tag.remove_prefix(1);
            // The name runs up to the first space, and the trimmed rest is the argument. For
            // example, "<f 3>" gives name "f" and argument "3".
            auto sp = tag.find(' ');
            auto tname = tag.substr(0, sp);
            auto arg = sp == std::string_view::npos ? std::string_view{} : trim(tag.substr(sp + 1));
            bool known = tname == "b" || tname == "i" || tname == "u" || tname == "s" || tname == "f" ||
                         tname == "c" || tname == "a" || tname == "n" || tname == "p" || tname == "x" ||
                         tname == "r";
            if (!known) {
                // Not a tag of ours: keep it as text (a "<" in a file name, for example).
                pending += m.substr(i, end - i + 1);
                i = end + 1;
                continue;
            }
            // Flushing before the state changes keeps the text read so far in the style it was
            // read under.
            flush();
            // Popping an empty stack does nothing, so a close tag with no matching open tag leaves
            // the stacks as they are.
            auto pop = [](auto& v) {
                if (!v.empty()) v.pop_back();
            };
            if (tname == "b")
                st.bold += closing ? -1 : 1;
            else if (tname == "i")
                st.italic += closing ? -1 : 1;
            else if (tname == "u")
                st.underline += closing ? -1 : 1;
            else if (tname == "s")
                st.strike += closing ? -1 : 1;
            else if (tname == "f")
                closing ? pop(st.fonts) : st.fonts.push_back(parse_int(arg, -1));
            else if (tname == "c")
                closing ? pop(st.colours) : st.colours.push_back(parse_color(arg));
            else if (tname == "a") {
                // Closing a link only pops the stack. The target stays in out.links, because runs
                // already made refer to it by index.
                if (closing)
                    pop(st.links);
                else {
                    // Each opening link appends its argument, even a repeated one. The second "<a
                    // ...>" in a string therefore gets index 1.
                    out.links.emplace_back(arg);
                    st.links.push_back(static_cast<int>(out.links.size()) - 1);
                }
            } else if ((tname == "n" || tname == "p") && !closing) {
                // The newline is flushed at once, so it takes the style that is current at the
                // tag.
                pending += '\n';
                flush();
            } else if (tname == "x" && !closing) {
                // Adds one space for every 4 units of the argument, with integer division. For
                // example, "<x 10>" gives 2 spaces, and a negative value gives none.
                pending.append(static_cast<std::size_t>(std::max(0, parse_int(arg) / 4)), ' ');
            }
            // Clamping at zero stops an unmatched close from cancelling a later open. Without it,
            // "</b><b>x" would leave bold at 0.
            st.bold = std::max(st.bold, 0);
            st.italic = std::max(st.italic, 0);
            st.underline = std::max(st.underline, 0);
            st.strike = std::max(st.strike, 0);
            i = end + 1;
            continue;
        }
        pending += c;
        ++i;
    }
    // Emits whatever text follows the last tag.
    flush();
    return out;
}

}  // namespace uikit
