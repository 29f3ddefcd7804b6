// The panel's web server: the page, the JSON API and the event stream, on one address.
// Every request passes the same gate first: the Host must be the panel's own address, a
// request from a page of another origin is refused, a token is asked for when the panel
// listens beyond 127.0.0.1 (or was given one), and request bodies are small JSON objects.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

#include "serve/event_hub.h"
#include "serve/history.h"
#include "serve/instrument.h"


namespace bkserve {

struct PanelOptions {
  std::string address = "127.0.0.1";
  int port = 8653;            // 0: any free port
  std::string token;          // "" when none is asked for
  std::size_t max_body = 16 * 1024;
  int max_streams = 8;        // event streams open at once
  double action_timeout_s = 300;  // longest wait for an action (a full-sweep bathtub)
};

class PanelServer {
 public:
  // `history` (may be null: no --store) is the record the page lists.
  PanelServer(PanelOptions options, std::vector<Instrument*> instruments, EventHub& hub,
              History* history = nullptr);
  ~PanelServer();
  PanelServer(const PanelServer&) = delete;
  PanelServer& operator=(const PanelServer&) = delete;

  // Binds the address; false with the reason in *error.
  bool bind(std::string* error);
  int port() const { return port_; }
  // "http://127.0.0.1:8653/" (with "?token=..." when one is asked for).
  std::string url() const;
  // Serves until stop(); call on a thread of its own.
  void serve();
  void stop();

 private:
  void routes();
  // The gate every request passes; false with the refusal in `res`.
  bool admitted(const httplib::Request& req, httplib::Response& res);
  Instrument* instrument(const std::string& number) const;

  PanelOptions options_;
  std::vector<Instrument*> instruments_;
  EventHub& hub_;
  History* history_;
  std::unique_ptr<httplib::Server> http_;
  int port_ = 0;
  std::atomic<int> streams_{0};
};

// Is `text` an IPv4 address in 127.0.0.0/8?
bool loopback_address(const std::string& text);

// Splits "ADDR:PORT" or "ADDR" (port 8653); false with a reason for anything else.
bool parse_listen(const std::string& text, std::string* address, int* port, std::string* why);

}  // namespace bkserve
