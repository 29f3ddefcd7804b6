/*
 * Serves the panel's web page, its JSON API and its event stream over HTTP. A request first passes
 * admitted(), which checks host, origin, token and content type; then the handler that routes()
 * registered checks the body and parameters before it reaches an instrument. Actions go to the
 * instrument's own thread as futures and the request's worker waits for the reply with a time
 * limit, while state, trend and history are answered directly. Helpers that refuse a request have
 * already filled the response, so their callers just return. The server must be bound before it
 * serves, since the bound port is part of the host check.
 */
#include "serve/panel_server.h"

#include <arpa/inet.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <optional>

#include "bertkit/bertkit.h"
#include "errors.h"
#include "progress.h"
#include "run/bathtub_run.h"
#include "run/eye_run.h"
#include "serve/assets.h"

namespace bkserve {
namespace {

constexpr const char* kJson = "application/json";

// Sets no-store because the JSON bodies show live state, which a browser must not replay from its
// cache.
void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), kJson);
}

void refuse(httplib::Response& res, int status, const std::string& why) {
  send_json(res, status, Json{{"schema", "bertkit.panel.error/1"}, {"error", why}});
}

// Equal texts, in a time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b) {
  // The size difference goes in first because the loop wraps around b: "abcabc" against "abc"
  // matches on all six bytes, and only 6 ^ 3 = 5 keeps diff from being zero. The loop runs over
  // the whole of a and does not stop at a mismatch; an empty b is compared as zero bytes, which
  // avoids a modulo by zero.
  unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b.empty() ? 0 : b[i % b.size()]);
  return diff == 0;
}

// Returns the first cookie of that name, or an empty text when there is none, so an empty cookie
// and a missing one look alike to the caller. For "a=1; bertkit_token=xyz" the first part fails,
// the search goes on at index 4, the leading space is dropped and "xyz" is returned.
std::string cookie_value(const std::string& cookies, const std::string& name) {
  std::size_t at = 0;
  while (at < cookies.size()) {
    const std::size_t end = cookies.find(';', at);
    std::string part = cookies.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const std::size_t lead = part.find_first_not_of(' ');
    part = lead == std::string::npos ? "" : part.substr(lead);
    // The "=" belongs to the prefix, so that a cookie whose name merely begins with `name` does
    // not match.
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

// The request body as a JSON object with only `allowed` members; a refusal otherwise.
std::optional<Json> body_object(const httplib::Request& req, httplib::Response& res,
                                const std::vector<std::string>& allowed) {
  // A POST without a body counts as {}, so that actions whose members are all optional can be sent
  // bare. The conditional makes a temporary string, which the const reference keeps alive to the
  // end of the function.
  const std::string& text = req.body.empty() ? std::string("{}") : req.body;
  // With exceptions turned off, a syntax error gives a discarded value, which the next test turns
  // into a 400 together with arrays and plain values.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    refuse(res, 400, "the request body is not a JSON object");
    return std::nullopt;
  }
  // Unknown members are refused rather than ignored: a misspelt "chanel" would otherwise fall back
  // to -1 and act on every channel.
  for (const auto& [key, value] : j.items()) {
    (void)value;
    bool known = false;
    for (const auto& a : allowed) known = known || key == a;
    if (!known) {
      refuse(res, 400, "unknown member '" + key.substr(0, 40) + "' in the request body");
      return std::nullopt;
    }
  }
  return j;
}

// A number member within [low, high], or the fallback when absent; a refusal otherwise.
std::optional<double> number_member(const Json& j, const char* key, double fallback, double low,
                                    double high, httplib::Response& res) {
  // The fallback is returned without a range check, so the caller must pass one that makes sense.
  // A member that is present but null is refused, not replaced by the fallback.
  if (!j.contains(key)) return fallback;
  const Json& v = j[key];
  if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < low || v.get<double>() > high) {
    refuse(res, 400, std::string(key) + " wants a number from " + bkcli::format_exact(low) + " to " +
                         bkcli::format_exact(high));
    return std::nullopt;
  }
  return v.get<double>();
}

std::optional<int> integer_member(const Json& j, const char* key, int fallback, int low, int high,
                                  httplib::Response& res) {
  if (!j.contains(key)) return fallback;
  const Json& v = j[key];
  // The parser keeps 5.0 as a floating-point number, so it is refused here although its value is
  // whole.
  if (!v.is_number_integer() || v.get<long long>() < low || v.get<long long>() > high) {
    refuse(res, 400, std::string(key) + " wants an integer from " + std::to_string(low) + " to " +
                         std::to_string(high));
    return std::nullopt;
  }
  return static_cast<int>(v.get<long long>());
}

// Waits for an action's reply and sends it.
void answer(std::future<Reply> f, httplib::Response& res, double timeout_s) {
  // Giving up does not cancel the action: nothing tells the instrument's thread, so a change may
  // still take effect after the client has read the 504.
  if (f.wait_for(std::chrono::duration<double>(timeout_s)) != std::future_status::ready) {
    refuse(res, 504, "the instrument did not finish the action in time");
    return;
  }
  Reply r = f.get();
  // The schema follows the status, so that an action need not name one. The guard matters because
  // setting a member on an array or a plain value would throw.
  if (r.body.is_object()) r.body["schema"] = r.status == 200 ? "bertkit.panel.action/1" : "bertkit.panel.error/1";
  send_json(res, r.status, r.body);
}

// The eye's heat map as the page draws it: log10 of the error ratio per cell (null for
// no point, -1000 for a point with no error), the axes in ps and mV.
Json eye_grid(const bkcli::EyeScan& e) {
  const auto m = bkcli::eye_heat_map(e, std::nullopt);
  Json cells = Json::array();
  // Rounding to three decimals keeps the body small: -3.14159 becomes -3142 / 1000 = -3.142. JSON
  // has no NaN, hence the explicit null.
  for (double v : m.values) cells.push_back(std::isnan(v) ? Json(nullptr) : Json(std::round(v * 1000) / 1000));
  // The heat map's axes run from the eye's centre; the grid keeps the scan's own
  // coordinates, as the opening does (the centre is eye_json's centre_ps, centre_mv).
  const double cx = e.centre_x, cy = e.centre_y;
  // Only the axes are shifted, not the cells: an axis from -10 to 10 around a centre of 2 is sent
  // as -8 to 12.
  return Json{{"columns", m.columns},       {"rows", m.rows},            {"x_min_ps", m.x_min + cx},
              {"x_max_ps", m.x_max + cx},   {"y_min_mv", m.y_min + cy},  {"y_max_mv", m.y_max + cy},
              {"log10_ber_min", m.value_min}, {"log10_ber", cells}};
}

}  // namespace

bool loopback_address(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

bool parse_listen(const std::string& text, std::string* address, int* port, std::string* why) {
  const std::size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? text : text.substr(0, colon);
  int p = 8653;
  if (colon != std::string::npos) {
    const std::string digits = text.substr(colon + 1);
    char* end = nullptr;
    // At most five digits reach strtol, so the result cannot overflow. When it is not called, v is
    // -1 and `end` stays null; the test below must therefore look at v before it reads *end.
    const long v = digits.empty() || digits.size() > 5 ? -1 : std::strtol(digits.c_str(), &end, 10);
    if (v < 0 || v > 65535 || *end != '\0') {
      *why = "--listen wants ADDRESS[:PORT] with a port from 0 to 65535, not '" + text + "'";
      return false;
    }
    p = static_cast<int>(v);
  }
  in_addr a{};
  if (::inet_pton(AF_INET, host.c_str(), &a) != 1) {
    *why = "--listen wants a dotted IPv4 address, not '" + host + "'";
    return false;
  }
  *address = host;
  *port = p;
  return true;
}

PanelServer::PanelServer(PanelOptions options, std::vector<Instrument*> instruments, EventHub& hub,
                         History* history)
    : options_(std::move(options)), instruments_(std::move(instruments)), hub_(hub), history_(history),
      http_(std::make_unique<httplib::Server>()) {
  // An open event stream occupies one of these 32 workers for as long as it lasts, so the limit on
  // streams has to leave enough of them for ordinary requests and for those waiting on an action.
  http_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  http_->set_payload_max_length(options_.max_body);
  // An idle connection holds its worker (and so the stop) until it ends: one request per
  // connection, and a connection that sends nothing is closed after a second.
  http_->set_keep_alive_max_count(1);
  http_->set_keep_alive_timeout(1);
  http_->set_read_timeout(5, 0);
  http_->set_write_timeout(5, 0);
  http_->set_tcp_nodelay(true);
  routes();
}

PanelServer::~PanelServer() { stop(); }

bool PanelServer::bind(std::string* error) {
  // Port 0 lets the system choose a free port. port_ must hold the real one afterwards, because
  // url() and the host check in admitted() are built from it.
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port(options_.address);
    if (port_ <= 0) {
      *error = "cannot listen on " + options_.address;
      return false;
    }
    return true;
  }
  if (!http_->bind_to_port(options_.address, options_.port)) {
    *error = "cannot listen on " + options_.address + ":" + std::to_string(options_.port) +
             " (is another panel there? --listen ADDRESS:PORT picks another)";
    return false;
  }
  port_ = options_.port;
  return true;
}

// Meaningful only after bind() has set port_. When a token is set the address carries it, so the
// result is as confidential as the token itself.
std::string PanelServer::url() const {
  return "http://" + options_.address + ":" + std::to_string(port_) + "/" +
         (options_.token.empty() ? "" : "?token=" + options_.token);
}

// Blocks the calling thread until stop() is called from another one, and needs a successful bind()
// first.
void PanelServer::serve() { http_->listen_after_bind(); }

// The hub is closed first: a stream's worker may be waiting in the hub, and it has to wake and
// return before the server's thread pool can finish. The destructor calls this too, so it can run
// a second time after an explicit stop.
void PanelServer::stop() {
  hub_.close();  // ends the event streams
  if (http_) http_->stop();
}

Instrument* PanelServer::instrument(const std::string& number) const {
  // Two digits at most keep atoi well within int. The length is judged as text, so "007" is
  // refused although it means 7.
  if (number.empty() || number.size() > 2) return nullptr;
  const int n = std::atoi(number.c_str());
  for (Instrument* i : instruments_)
    if (i->id() == n) return i;
  return nullptr;
}

// Returns true when the request may go on to its route; otherwise the refusal is already in `res`.
// The headers set at the top come before the checks so that refusals carry them too.
bool PanelServer::admitted(const httplib::Request& req, httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
  // The Host a browser names must be the panel's own address: a page that made its own
  // name point to 127.0.0.1 (DNS rebinding) names another host.
  const std::string host = req.get_header_value("Host");
  const std::string self = options_.address + ":" + std::to_string(port_);
  const bool wildcard = options_.address == "0.0.0.0";
  const bool local_name = loopback_address(options_.address) && host == "localhost:" + std::to_string(port_);
  if (!wildcard && host != self && !local_name) {
    refuse(res, 421, "this panel answers to http://" + self + "/ only");
    return false;
  }
  // Pages of other origins get nothing: their requests name their origin, or say they
  // come from another site.
  const std::string origin = req.get_header_value("Origin");
  if (!origin.empty() && origin != "http://" + host) {
    refuse(res, 403, "requests from another origin are refused");
    return false;
  }
  // A link on another site may open the page itself (a navigation reads nothing and
  // acts on nothing); everything else must come from the panel's own page.
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  // The browser sends "none" when the user typed the address or used a bookmark, and clients that
  // are not browsers leave the header out; both pass the test below. The /api paths are left out
  // of the exception for navigations.
  const bool page_navigation = req.method == "GET" && req.path.rfind("/api", 0) != 0 &&
                               req.get_header_value("Sec-Fetch-Mode") == "navigate";
  if (!site.empty() && site != "same-origin" && site != "none" && !page_navigation) {
    refuse(res, 403, "requests from another site are refused");
    return false;
  }
  if (!options_.token.empty()) {
    std::string given;
    const std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) == 0) given = auth.substr(7);
    if (given.empty()) given = cookie_value(req.get_header_value("Cookie"), "bertkit_token");
    // The token in the address counts for GET / alone. API requests have to bring it in the
    // Authorization header or the cookie.
    const bool page_with_token = req.method == "GET" && req.path == "/" && req.has_param("token");
    if (given.empty() && page_with_token) given = req.get_param_value("token");
    if (given.empty()) {
      res.set_header("WWW-Authenticate", "Bearer");
      refuse(res, 401, "this panel asks for its token (printed at start, or in --token-file)");
      return false;
    }
    if (!same_secret(given, options_.token)) {
      res.set_header("WWW-Authenticate", "Bearer");
      refuse(res, 401, "wrong token");
      return false;
    }
    // Handing the token over as a cookie lets the page's later requests, the event stream among
    // them, go without it in their address. A browser's EventSource cannot set an Authorization
    // header.
    if (page_with_token)
      res.set_header("Set-Cookie", "bertkit_token=" + options_.token + "; HttpOnly; SameSite=Strict; Path=/");
  }
  if (req.method == "POST") {
    const std::string type = req.get_header_value("Content-Type");
    // A prefix test, so "application/json; charset=utf-8" passes. An HTML form cannot send this
    // type, and a script of another origin would first need a preflight, whose OPTIONS request is
    // not admitted.
    if (type.rfind(kJson, 0) != 0) {
      refuse(res, 415, "actions take a JSON body (Content-Type: application/json)");
      return false;
    }
  } else if (req.method != "GET" && req.method != "HEAD") {
    refuse(res, 405, "the panel answers GET and POST only");
    return false;
  }
  return true;
}

// Handlers are tried in the order they are registered and a pattern must match the whole path, so
// the broad page route stays last. The handlers run after this function has returned: they may
// capture `this` and copies, but no reference to a local.
void PanelServer::routes() {
  using httplib::Request;
  using httplib::Response;
  auto& s = *http_;
  s.set_pre_routing_handler([this](const Request& req, Response& res) {
    return admitted(req, res) ? httplib::Server::HandlerResponse::Unhandled
                              : httplib::Server::HandlerResponse::Handled;
  });
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
    // Refusals made by the handlers already have a body and pass unchanged; only errors that the
    // HTTP library raises itself get a JSON text here.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const char* why = res.status == 404   ? "no such page or API path"
                      : res.status == 413 ? "the request body is too large"
                      : res.status == 414 ? "the request line is too long"
                      : res.status == 400 ? "a malformed request"
                                          : "the request was refused";
    refuse(res, res.status, why);
    return httplib::Server::HandlerResponse::Handled;
  }));

  s.Get("/api", [](const Request&, Response& res) {
    // The list is plain text and not derived from the routes: whoever adds or changes a route must
    // edit it here as well.
    send_json(res, 200,
              Json{{"schema", "bertkit.panel.index/1"},
                   {"endpoints",
                    {"GET /api/instruments", "GET /api/instruments/N", "GET /api/instruments/N/channels",
                     "GET /api/instruments/N/trend[?channel=C]", "GET /api/instruments/N/export?format=csv|json",
                     "GET /api/events (text/event-stream)", "GET /api/history[?limit=N]",
                     "GET /api/history/RUN?format=json|csv", "POST /api/instruments/N/counting {\"on\": bool}",
                     "POST /api/instruments/N/clear {\"channel\": C}",
                     "POST /api/instruments/N/pattern {\"pattern\": P, \"channel\": C}",
                     "POST /api/instruments/N/line_rate {\"rate_gbps\": R}",
                     "POST /api/instruments/N/limit {\"limit_ber\": B, \"confidence\": C}",
                     "POST /api/instruments/N/channels/C/eye {\"threshold\": T, \"mask\": [13 numbers]}",
                     "POST /api/instruments/N/channels/C/bathtub {\"kind\": \"horizontal\"|\"vertical\", \"ber\": B, \"column\": K}",
                     "POST /api/instruments/N/channels/C/pam4 {}"}}});
  });

  s.Get("/api/instruments", [this](const Request&, Response& res) {
    Json list = Json::array();
    for (Instrument* i : instruments_) list.push_back(i->state());
    send_json(res, 200, Json{{"schema", "bertkit.panel.instruments/1"}, {"instruments", list}});
  });
  s.Get(R"(/api/instruments/(\d+))", [this](const Request& req, Response& res) {
    Instrument* i = instrument(req.matches[1]);
    if (i == nullptr) return refuse(res, 404, "no such instrument");
    send_json(res, 200, i->state());
  });
  s.Get(R"(/api/instruments/(\d+)/channels)", [this](const Request& req, Response& res) {
    Instrument* i = instrument(req.matches[1]);
    if (i == nullptr) return refuse(res, 404, "no such instrument");
    // One call, so that the four members below come from the same snapshot. `st` is const, where
    // reading a missing key is undefined, so state() has to provide all of them, even before the
    // first connect.
    const Json st = i->state();
    send_json(res, 200, Json{{"schema", "bertkit.panel.channels/1"}, {"id", st["id"]}, {"state", st["state"]},
                             {"read_at", st["read_at"]}, {"channels", st["channels"]}});
  });
  s.Get(R"(/api/instruments/(\d+)/trend)", [this](const Request& req, Response& res) {
    Instrument* i = instrument(req.matches[1]);
    if (i == nullptr) return refuse(res, 404, "no such instrument");
    // -1 asks for every channel. A client gets it by leaving the parameter out, since the digit
    // test refuses a minus sign.
    int channel = -1;
    if (req.has_param("channel")) {
      const std::string c = req.get_param_value("channel");
      if (c.empty() || c.size() > 2 || c.find_first_not_of("0123456789") != std::string::npos)
        return refuse(res, 400, "channel wants a channel number");
      channel = std::atoi(c.c_str());
    }
    send_json(res, 200, i->trend(channel));
  });
  s.Get(R"(/api/instruments/(\d+)/export)", [this](const Request& req, Response& res) {
    Instrument* i = instrument(req.matches[1]);
    if (i == nullptr) return refuse(res, 404, "no such instrument");
    const std::string format = req.has_param("format") ? req.get_param_value("format") : "json";
    const std::string name = "bertkit-instrument-" + std::to_string(i->id()) + "-trend";
    if (format == "csv") {
      res.set_header("Content-Disposition", "attachment; filename=\"" + name + ".csv\"");
      res.set_content(i->trend_csv(), "text/csv; charset=utf-8");
    } else if (format == "json") {
      res.set_header("Content-Disposition", "attachment; filename=\"" + name + ".json\"");
      // The trend and the state are fetched by two calls, so the state may already be newer than
      // the last point of the trend.
      Json j = i->trend(-1);
      j["instrument"] = i->state();
      send_json(res, 200, j);
    } else {
      refuse(res, 400, "format wants csv or json");
    }
  });

  // The record's runs (--store).
  s.Get("/api/history", [this](const Request& req, Response& res) {
    if (history_ == nullptr) return refuse(res, 404, "no record is open (bertkit serve --store URL)");
    int limit = 100;
    if (req.has_param("limit")) {
      const std::string l = req.get_param_value("limit");
      if (l.empty() || l.size() > 5 || l.find_first_not_of("0123456789") != std::string::npos)
        return refuse(res, 400, "limit wants a number of runs");
      limit = std::atoi(l.c_str());
    }
    // A failing record must not look like a fault of the panel: the exception becomes a 502 with
    // its reason.
    try {
      send_json(res, 200, history_->runs(limit));
    } catch (const std::exception& e) {
      refuse(res, 502, std::string("the record cannot be read: ") + e.what());
    }
  });
  s.Get(R"(/api/history/(\d+))", [this](const Request& req, Response& res) {
    if (history_ == nullptr) return refuse(res, 404, "no record is open (bertkit serve --store URL)");
    const std::string n = req.matches[1];
    // Fifteen digits fit easily in 64 bits, so atoll cannot overflow; a longer number is reported
    // like any run that does not exist.
    if (n.size() > 15) return refuse(res, 404, "no such run");
    const int64_t id = std::atoll(n.c_str());
    const std::string format = req.has_param("format") ? req.get_param_value("format") : "json";
    try {
      if (format == "csv") {
        const std::string csv = history_->run_csv(id);
        // Tested before the attachment header is set, so that the 404 is not offered as a file to
        // save.
        if (csv.empty()) return refuse(res, 404, "no such run");
        res.set_header("Content-Disposition", "attachment; filename=\"bertkit-run-" + n + ".csv\"");
        res.set_content(csv, "text/csv; charset=utf-8");
      } else if (format == "json") {
        const Json j = history_->run(id);
        if (j.is_null()) return refuse(res, 404, "no such run");
        send_json(res, 200, j);
      } else {
        refuse(res, 400, "format wants csv or json");
      }
    } catch (const std::exception& e) {
      refuse(res, 502, std::string("the record cannot be read: ") + e.what());
    }
  });

  s.Get("/api/events", [this](const Request&, Response& res) {
    // fetch_add returns the count before this stream: with a limit of 8 the eighth stream sees 7
    // and passes, the ninth sees 8 and takes its increment back. Adding first and testing
    // afterwards keeps two simultaneous requests from both taking the last place.
    if (streams_.fetch_add(1) >= options_.max_streams) {
      --streams_;
      return refuse(res, 503, "too many event streams are open");
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    // Taken before the instruments' states are read, so a change that falls in between is still
    // sent as an event after them, not lost. Both values are shared pointers because the provider
    // is called again and again and has to keep its position between calls.
    auto after = std::make_shared<uint64_t>(hub_.last_id());
    auto first = std::make_shared<bool>(true);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, after, first](size_t, httplib::DataSink& sink) {
          // The first call sends every instrument's full state, so a client that connects again
          // needs nothing from its earlier stream. "retry: 1000" makes the browser wait a second
          // before it reconnects.
          if (*first) {
            *first = false;
            std::string hello = "retry: 1000\n\n";
            for (Instrument* i : instruments_)
              hello += EventHub::format({0, "instrument", i->state().dump()});
            return sink.write(hello.data(), hello.size());
          }
          const auto events = hub_.wait(*after, std::chrono::milliseconds(5000));
          // Tested after the wait, since closing the hub is one of the reasons to wake; returning
          // false ends the response and frees the worker.
          if (hub_.closed()) return false;
          std::string text;
          for (const auto& e : events) text += EventHub::format(e);
          // A line that begins with a colon is a comment the browser ignores. Writing one after
          // five quiet seconds makes a vanished client show up as a failed write.
          if (text.empty()) text = ": keep-alive\n\n";
          return sink.write(text.data(), text.size());
        },
        [this](bool) { --streams_; });
  });

  // Registers an action of a whole instrument. The pattern's first group must be the instrument's
  // number; the handler then gets a valid instrument and fills the response itself.
  auto post = [this](const std::string& pattern, auto handler) {
    http_->Post(pattern, [this, handler](const Request& req, Response& res) {
      Instrument* i = instrument(req.matches[1]);
      if (i == nullptr) return refuse(res, 404, "no such instrument");
      handler(*i, req, res);
    });
  };
  const double wait_s = options_.action_timeout_s;

  post(R"(/api/instruments/(\d+)/counting)", [wait_s](Instrument& i, const Request& req, Response& res) {
    auto j = body_object(req, res, {"on"});
    if (!j) return;
    // Has no default: an empty body must neither start nor stop the counters.
    if (!j->contains("on") || !(*j)["on"].is_boolean()) return refuse(res, 400, "on wants true or false");
    answer(i.set_counting((*j)["on"].get<bool>()), res, wait_s);
  });
  post(R"(/api/instruments/(\d+)/clear)", [wait_s](Instrument& i, const Request& req, Response& res) {
    auto j = body_object(req, res, {"channel"});
    if (!j) return;
    auto ch = integer_member(*j, "channel", -1, -1, 31, res);
    if (!ch) return;
    answer(i.clear_counters(*ch), res, wait_s);
  });
  post(R"(/api/instruments/(\d+)/pattern)", [wait_s](Instrument& i, const Request& req, Response& res) {
    auto j = body_object(req, res, {"pattern", "channel"});
    if (!j) return;
    // Checked apart, because integer_member would take an absent pattern as its fallback 0 and set
    // pattern 0 without a word.
    if (!j->contains("pattern")) return refuse(res, 400, "pattern wants a pattern code from 0 to 65535");
    auto p = integer_member(*j, "pattern", 0, 0, 0xFFFF, res);
    if (!p) return;
    auto ch = integer_member(*j, "channel", -1, -1, 31, res);
    if (!ch) return;
    answer(i.set_pattern(*ch, *p), res, wait_s);
  });
  post(R"(/api/instruments/(\d+)/line_rate)", [wait_s](Instrument& i, const Request& req, Response& res) {
    auto j = body_object(req, res, {"rate_gbps"});
    if (!j) return;
    if (!j->contains("rate_gbps")) return refuse(res, 400, "rate_gbps wants a line rate in Gbit/s");
    auto r = number_member(*j, "rate_gbps", 0, 0.1, 120, res);
    if (!r) return;
    answer(i.set_line_rate(*r), res, wait_s);
  });
  post(R"(/api/instruments/(\d+)/limit)", [](Instrument& i, const Request& req, Response& res) {
    auto j = body_object(req, res, {"limit_ber", "confidence"});
    if (!j) return;
    const Json st = i.state();
    // An absent member keeps the value in force, so the page can change one of the two alone. The
    // limit is set directly and not queued, so it works while the instrument is lost.
    auto limit = number_member(*j, "limit_ber", st["limit_ber"].get<double>(), 1e-18, 1, res);
    if (!limit) return;
    // The upper bound stays below 1 because no finite number of bits gives full confidence in an
    // error-ratio limit.
    auto cl = number_member(*j, "confidence", st["confidence"].get<double>(), 0.5, 0.999999, res);
    if (!cl) return;
    i.set_limit(*limit, *cl);
    send_json(res, 200, Json{{"schema", "bertkit.panel.action/1"}, {"limit_ber", *limit}, {"confidence", *cl}});
  });

  // Registers an action of one channel in two stages. make_action runs on the request's thread and
  // checks the body, so a bad request never takes up the instrument; the action it returns runs
  // later on the instrument's thread.
  auto channel_post = [this, wait_s](const std::string& what, auto make_action,
                                     std::vector<std::string> allowed) {
    http_->Post(R"(/api/instruments/(\d+)/channels/(\d+)/)" + what,
                [this, wait_s, make_action, allowed](const Request& req, Response& res) {
                  Instrument* i = instrument(req.matches[1]);
                  if (i == nullptr) return refuse(res, 404, "no such instrument");
                  const std::string c = req.matches[2];
                  if (c.size() > 2) return refuse(res, 400, "no such channel");
                  const int channel = std::atoi(c.c_str());
                  auto j = body_object(req, res, allowed);
                  if (!j) return;
                  std::optional<Instrument::Action> action = make_action(channel, *j, res);
                  if (!action) return;
                  answer(i->submit(std::move(*action)), res, wait_s);
                });
  };

  channel_post("eye", [](int channel, const Json& j, Response& res) -> std::optional<Instrument::Action> {
    auto threshold = number_member(j, "threshold", 1e-3, 1e-12, 1, res);
    if (!threshold) return std::nullopt;
    std::optional<bkcli::MaskNumbers> mask;
    if (j.contains("mask")) {
      const Json& m = j["mask"];
      if (!m.is_array() || m.size() != 13) {
        refuse(res, 400, "mask wants 13 numbers (P1..P13, ps and mV)");
        return std::nullopt;
      }
      bkcli::MaskNumbers numbers{};
      for (std::size_t k = 0; k < 13; ++k) {
        if (!m[k].is_number() || !std::isfinite(m[k].get<double>())) {
          refuse(res, 400, "mask wants 13 numbers (P1..P13, ps and mV)");
          return std::nullopt;
        }
        numbers[k] = m[k].get<double>();
      }
      mask = numbers;
    }
    const double t = *threshold;
    // Captures copies only: after a 504 the request, its JSON and its response are gone while this
    // may still be waiting or running.
    return Instrument::Action([channel, t, mask](const bkcli::Session& s) {
      bkcli::Progress quiet{bkcli::Progress::Silent{}};
      const bkcli::EyeScan e = bkcli::scan_eye(s, channel, false, t, mask, quiet);
      Json out = bkcli::eye_json(e);
      out["threshold"] = t;
      out["grid"] = eye_grid(e);
      if (mask) {
        Json m = Json::array();
        for (double v : *mask) m.push_back(v);
        out["mask_numbers"] = m;  // beside the scan's "mask" verdict
      }
      return out;
    });
  }, {"threshold", "mask"});

  channel_post("bathtub", [](int channel, const Json& j, Response& res) -> std::optional<Instrument::Action> {
    bkcli::BathtubRequest r;
    r.channel = channel;
    // Without "kind" the request keeps the default of BathtubRequest.
    if (j.contains("kind")) {
      const Json& k = j["kind"];
      if (k == "horizontal") r.kind = bkcli::BathtubKind::Horizontal;
      else if (k == "vertical") r.kind = bkcli::BathtubKind::Vertical;
      else {
        refuse(res, 400, "kind wants horizontal or vertical");
        return std::nullopt;
      }
    }
    auto ber = number_member(j, "ber", 1e-12, 1e-18, 1e-3, res);
    if (!ber) return std::nullopt;
    auto column = integer_member(j, "column", 64, 0, 127, res);
    if (!column) return std::nullopt;
    r.ber = *ber;
    r.column = *column;
    return Instrument::Action([r](const bkcli::Session& s) {
      // The route merely limits the channel to two digits, so the number is checked here, where
      // the session is at hand.
      s.check_channel(r.channel);
      bkcli::Progress quiet{bkcli::Progress::Silent{}};
      return bkcli::bathtub_json(bkcli::run_bathtub(s, r, quiet));
    });
  }, {"kind", "ber", "column"});

  channel_post("pam4", [](int channel, const Json&, Response&) -> std::optional<Instrument::Action> {
    return Instrument::Action([channel](const bkcli::Session& s) {
      s.check_channel(channel);
      constexpr int kBins = 160;
      // The library gets bare pointers and no length, so kBins must not be smaller than the number
      // of bins it writes.
      double levels[kBins], counts[kBins], snr = 0;
      bkcli::require(APIGetPam4Histogram(s.index(), channel, levels, counts) == 1, "reading the PAM4 histogram");
      // The test below is written !(total > 0) and not total <= 0, so that a NaN sum is rejected
      // along with an empty histogram.
      double total = 0;
      bool negative = false;
      for (double c : counts) total += c, negative = negative || c < 0;
      // A channel that is not in PAM4 mode answers with counts that are no histogram.
      if (negative || !(total > 0))
        bkcli::operation_failed("channel " + std::to_string(channel) +
                                " gave no PAM4 histogram (is it in PAM4 mode?)");
      bkcli::require(APIGetPam4SignalToNoiseRatio(s.index(), channel, &snr) == 1,
                     "reading the signal-to-noise ratio");
      Json bins = Json::array();
      for (int k = 0; k < kBins; ++k) bins.push_back({{"level", levels[k]}, {"count", counts[k]}});
      return Json{{"channel", channel}, {"snr_db", bkcli::json_number(snr)}, {"histogram", bins}};
    });
  }, {});

  // The page: exactly the files compiled in.
  http_->Get(R"(/[^/]*)", [](const Request& req, Response& res) {
    // This pattern also matches /api, which works because that route was registered earlier. The
    // path is looked up in the compiled-in table and never opened as a file.
    const Asset* a = find_asset(req.path);
    if (a == nullptr) {
      refuse(res, 404, "no such page");
      return;
    }
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
                   "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    res.set_header("Cache-Control", "no-cache");
    res.set_content(reinterpret_cast<const char*>(a->data), a->size, a->content_type);
  });

}

}  // namespace bkserve
