// docs/vendrel-protocol.md lists every method of every service with the names of its arguments;
// this test keeps that list and the services' method tables in step, in both directions.

#include "apis/exec_api.hpp"
#include "apis/fs_api.hpp"
#include "apis/tcp_socket_api.hpp"
#include "apis/watch_api.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vendrel::apis {
namespace {

// One line per method: "service method(argument, argument)", arguments in the order taken.
using MethodLines = std::set<std::string>;

std::string method_line(std::string_view service, std::string_view method, const std::vector<std::string>& arguments)
{
    std::string line = std::string(service) + " " + std::string(method) + "(";
    for (std::size_t i = 0; i < arguments.size(); ++i)
        line += (i == 0 ? "" : ", ") + arguments[i];
    return line + ")";
}

template <class Service>
void add_table(MethodLines& lines)
{
    for (const auto& entry : Service::methods().entries())
        lines.insert(method_line(Service::name, entry.name, {entry.arguments.begin(), entry.arguments.end()}));
}

MethodLines in_code()
{
    MethodLines lines;
    add_table<FsApi>(lines);
    add_table<ExecApi>(lines);
    add_table<WatchApi>(lines);
    add_table<TCPSocketApi>(lines);
    return lines;
}

// A heading "### `quenlo.api.X`" opens the table of service X, any other heading closes it. Each
// row "| `method` | arguments | ..." of the table is one method; its arguments are the names
// written "`name`:" in the second cell.
MethodLines in_document(std::istream& document)
{
    static const std::regex service_heading(R"(^#+ `(quenlo\.api\.\w+)`\s*$)");
    static const std::regex method_row(R"(^\| `(\w+)` \|([^|]*)\|)");
    static const std::regex argument(R"(`(\w+)`:)");
    MethodLines lines;
    std::string service;
    std::string text;
    while (std::getline(document, text)) {
        std::smatch found;
        if (text.starts_with("#")) {
            service = std::regex_match(text, found, service_heading) ? found[1].str() : "";
            continue;
        }
        if (service.empty() || !std::regex_search(text, found, method_row))
            continue;
        const std::string cell = found[2].str();
        std::vector<std::string> arguments;
        for (auto it = std::sregex_iterator(cell.begin(), cell.end(), argument); it != std::sregex_iterator(); ++it)
            arguments.push_back((*it)[1].str());
        lines.insert(method_line(service, found[1].str(), arguments));
    }
    return lines;
}

std::string missing_from(const MethodLines& from, const MethodLines& present)
{
    std::vector<std::string> missing;
    std::set_difference(present.begin(), present.end(), from.begin(), from.end(), std::back_inserter(missing));
    std::string text;
    for (const std::string& line : missing)
        text += "\n    " + line;
    return text;
}

TEST(MethodTablesDocumented, EveryMethodAndArgumentIsInTheProtocolDocumentAndNothingElse)
{
    std::ifstream document(VENDREL_PROTOCOL_DOCUMENT);
    ASSERT_TRUE(document) << "cannot read " << VENDREL_PROTOCOL_DOCUMENT;
    const MethodLines documented = in_document(document);
    const MethodLines implemented = in_code();
    EXPECT_EQ(missing_from(documented, implemented), "")
        << "methods of the code that " << VENDREL_PROTOCOL_DOCUMENT << " does not list like this";
    EXPECT_EQ(missing_from(implemented, documented), "")
        << "methods of " << VENDREL_PROTOCOL_DOCUMENT << " that the code does not have like this";
}

TEST(MethodTablesDocumented, ReadingTheDocumentFindsServicesMethodsAndArguments)
{
    std::istringstream document(R"(# Services
| method | arguments |
|---|---|
| `outside` | `a`: string |

### `quenlo.api.One`

| method | arguments | result |
|---|---|---|
| `first` | none | `Unit` |
| `second` | `path`: `ProtocolPath`; `stream`: `DaemonStream<Base64>` | `RpcResult<Unit>` |

## Types
| `stray` | `b`: string |
)");
    EXPECT_EQ(in_document(document),
              (MethodLines{"quenlo.api.One first()", "quenlo.api.One second(path, stream)"}));
}

} // namespace
} // namespace vendrel::apis
