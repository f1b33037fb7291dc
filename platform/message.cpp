#include "platform/message.h"

#include <string>

namespace plat {

void print_message(Console& con, const Message& msg, std::string_view name) {
    for (const CatalogueText& text : msg.texts) {
        if (text.sjis.empty()) break;
        const std::string_view t = text.sjis;
        const auto at = t.find("%s");
        if (at == std::string_view::npos) {
            con.write(con.text(t) + '\n');
            continue;
        }
        // The name is the user's, not the catalogue's: con.name() gives it
        // as its own bytes, or as Windows shows it in the console's encoding.
        con.write(con.text(t.substr(0, at)) + con.name(name) + con.text(t.substr(at + 2)) + '\n');
    }
}

}  // namespace plat
