// readFile and writeFile of a large file over one connection.
#include "common/base64.hpp"
#include "vendrel/figures.hpp"
#include "vendrel/rpc_session.hpp"

#include <stdexcept>

namespace bench::vendrel {

void read_file(const Options& options)
{
    const auto window = static_cast<std::uint32_t>(options.number("window", 4096));
    run_transfer(static_cast<std::uint16_t>(options.number("port")),
                 [&](RpcSession& session) -> asio::awaitable<std::uint64_t> {
                     const auto request = session.new_id("read");
                     const auto stream = session.new_id("content");
                     session.call(request, fs_service, "readFile",
                                  {{"path", protocol_path(options.text("path"))}, {"byteStream", stream}});
                     CreditWindow credit(session, stream, window);
                     std::string decoded;
                     std::uint64_t bytes = 0;
                     for (;;) {
                         const auto message = co_await session.next();
                         if (message.id == request) {
                             success_of(call_result(message));
                         } else if (message.is("stream_data", stream)) {
                             credit.consumed();
                             bytes += base64_decode(message.success_chunk(), decoded);
                         } else if (message.is("stream_closed", stream)) {
                             co_return bytes;
                         }
                     }
                 });
}

void write_file(const Options& options)
{
    const auto chunk = options.number("chunk", 65536);
    const auto chunks = options.number("bytes") / chunk;
    const auto chunk_text = random_base64(chunk);
    run_transfer(static_cast<std::uint16_t>(options.number("port")),
                 [&](RpcSession& session) -> asio::awaitable<std::uint64_t> {
                     const auto request = session.new_id("write");
                     const auto content = session.new_id("content");
                     const auto completion = session.new_id("completion");
                     session.call(request, fs_service, "writeFile",
                                  {{"path", protocol_path(options.text("path"))},
                                   {"byteStream", content},
                                   {"openMode", "Create"},
                                   {"completion", completion}});
                     session.grant(completion, 2);
                     ChunkPusher pusher(session, content, session.data_frame(content, chunk_text), chunks);
                     for (;;) {
                         const auto message = co_await session.next();
                         if (message.id == request) {
                             call_result(message);
                         } else if (message.is("stream_next", content)) {
                             pusher.granted(message.count());
                         } else if (message.is("stream_data", completion)) {
                             success_of(message.member("data"));
                             break;
                         } else if (message.is("stream_closed", completion)) {
                             throw std::runtime_error("writeFile ended without completion");
                         }
                     }
                     if (!pusher.done())
                         throw std::runtime_error("writeFile completed before every chunk was sent");
                     co_return chunks * chunk;
                 });
}

} // namespace bench::vendrel
