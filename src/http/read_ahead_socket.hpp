#pragma once
// The TCP socket under TLS, read ahead in large reads.

#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/compose.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include "http/socket_read_size.hpp"

namespace qw::http {

// TLS asks its socket for one record, at most 17 KiB, at a time: read
// straight, a large reply costs a read from the socket (and a window update
// back) for each. This socket reads up to kSocketReadSize at once and hands
// it out as it is asked for. The buffer is taken at the first read and its
// pages are touched only as far as reads fill it, so a small reply costs
// no more memory. Writes go straight to the socket.
class ReadAheadSocket {
 public:
  using socket_type = boost::asio::ip::tcp::socket;
  using executor_type = socket_type::executor_type;
  using lowest_layer_type = socket_type::lowest_layer_type;

  explicit ReadAheadSocket(socket_type&& socket) : socket_(std::move(socket)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

  // Copies out what was read ahead; only when nothing is left does it read
  // from the socket, as much as it holds up to kSocketReadSize.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    enum class Step { start, handed_out, read };
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers, step = Step::start](auto& self, boost::system::error_code error = {},
                                            std::size_t read = 0) mutable {
          switch (step) {
            case Step::start:
              if (begin_ != end_ || boost::asio::buffer_size(buffers) == 0) {
                // A completion is never called from inside the call that
                // starts it.
                step = Step::handed_out;
                boost::asio::post(socket_.get_executor(), std::move(self));
                return;
              }
              if (!buffer_) buffer_.reset(new char[kSocketReadSize]);
              step = Step::read;
              socket_.async_read_some(boost::asio::buffer(buffer_.get(), kSocketReadSize), std::move(self));
              return;
            case Step::handed_out:
              self.complete(error, hand_out(buffers));
              return;
            case Step::read:
              begin_ = 0;
              end_ = error ? 0 : read;
              self.complete(error, hand_out(buffers));
              return;
          }
        },
        token, socket_);
  }

 private:
  template <class MutableBuffers>
  std::size_t hand_out(const MutableBuffers& into) {
    const std::size_t copied =
        boost::asio::buffer_copy(into, boost::asio::buffer(buffer_.get() + begin_, end_ - begin_));
    begin_ += copied;
    return copied;
  }

  socket_type socket_;
  std::unique_ptr<char[]> buffer_;  // not zeroed: only what reads fill is read
  std::size_t begin_ = 0;           // what is left of the last read
  std::size_t end_ = 0;
};

}  // namespace qw::http
