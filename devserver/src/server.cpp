#include "server.hpp"

#include "crypto.hpp"
#include "files.hpp"
#include "store.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace tarnhold::devserver {
namespace {

using httplib::Request;
using httplib::Response;

constexpr std::size_t kMaxTextureBytes = 1024 * 1024;
constexpr std::size_t kMaxPayloadBytes = 4 * 1024 * 1024;
constexpr std::int64_t kSignatureWindowMs = 5 * 60 * 1000;
// Enough workers that a few dozen slow or stalled clients cannot hold up everybody else.
constexpr std::size_t kWorkerThreads = 128;
constexpr time_t kReadTimeoutSeconds = 10;
constexpr time_t kKeepAliveTimeoutSeconds = 5;

const std::set<std::string> kRoles{"USER", "ADMIN"};
const std::set<std::string> kStatuses{"ACTIVE", "PENDING_TELEGRAM", "PENDING", "BANNED"};
const std::set<std::string> kSkinModels{"classic", "slim"};

void reply(Response& res, int status, const ojson& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void fail(Response& res, int status, const std::string& message) { reply(res, status, {{"error", message}}); }

std::string default_error_text(int status) {
  switch (status) {
    case 400: return "Некорректный запрос";
    case 401: return "Требуется вход в аккаунт";
    case 403: return "Доступ запрещён";
    case 404: return "Не найдено";
    case 405: return "Метод не поддерживается";
    case 413: return "Слишком большой запрос";
    case 414: return "Слишком длинный адрес запроса";
    default: return status >= 500 ? "Внутренняя ошибка сервера" : "Ошибка запроса";
  }
}

// The request body as a JSON object, or an error reply.
std::optional<ojson> json_body(const Request& req, Response& res) {
  ojson body = ojson::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    fail(res, 400, "Некорректный запрос: ожидается JSON-объект");
    return std::nullopt;
  }
  return body;
}

std::string trim(std::string s) {
  auto not_space = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::ranges::find_if(s, not_space));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  return s;
}

std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool valid_username(const std::string& name) {
  return name.size() >= 3 && name.size() <= 16 &&
         std::ranges::all_of(name, [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

bool valid_password(const std::string& pw) { return pw.size() >= 6 && pw.size() <= 128; }

bool valid_email(const std::string& email) {
  if (email.empty()) return true;
  if (email.size() > 254 || std::ranges::any_of(email, [](unsigned char c) { return std::isspace(c); })) return false;
  auto at = email.find('@');
  if (at == 0 || at == std::string::npos || email.find('@', at + 1) != std::string::npos) return false;
  auto dot = email.find('.', at + 2);
  return dot != std::string::npos && dot + 1 < email.size();
}

bool valid_telegram(const std::string& name) {
  return !name.empty() && name.size() <= 64 &&
         std::ranges::all_of(name, [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

bool is_png(const std::string& bytes) {
  static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return bytes.size() >= 33 && std::equal(signature, signature + 8, reinterpret_cast<const unsigned char*>(bytes.data())) &&
         bytes.compare(12, 4, "IHDR") == 0;
}

std::string bearer_token(const Request& req) {
  std::string header = req.get_header_value("Authorization");
  if (header.size() < 7 || lower(header.substr(0, 7)) != "bearer ") return {};
  return trim(header.substr(7));
}

std::string without_hyphens(std::string s) {
  std::erase(s, '-');
  return lower(s);
}

std::string url_host(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// "scheme://authority" of an absolute URL.
std::string origin_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  auto path = url.find('/', scheme_end + 3);
  return url.substr(0, path);
}

}  // namespace

struct DevServer::Impl {
  ServerOptions options;
  std::unique_ptr<Store> store;
  std::optional<fs::path> cdn_root;
  std::optional<fs::path> ui_root;
  httplib::Server http;
  int port = 0;
  std::set<std::string> origins;
  std::mutex log_mutex;

  std::string base_url(const Request* req = nullptr) const {
    if (!options.public_url.empty()) return options.public_url;
    std::string host = options.host;
    if (host == "0.0.0.0" || host == "::" || host.empty()) {
      std::string h = req ? req->get_header_value("Host") : std::string();
      if (!h.empty()) return "http://" + h;
      host = "127.0.0.1";
    }
    return "http://" + url_host(host) + ":" + std::to_string(port);
  }

  void log_line(const std::string& line) {
    std::lock_guard lock(log_mutex);
    if (options.log) {
      options.log(line);
    } else {
      std::cout << line << std::endl;
    }
  }

  bool persist(Response& res) {
    if (auto r = store->save(); !r) {
      log_line("state save failed: " + r.error());
      fail(res, 500, "Не удалось сохранить данные сервера");
      return false;
    }
    return true;
  }

  ojson user_json(const Account& a) const { return account_json(a, store->state().telegram_bot); }

  // Caller holds the store mutex. Writes the refusal itself.
  Account* require_user(const Request& req, Response& res) {
    std::string token = bearer_token(req);
    if (token.empty()) {
      fail(res, 401, "Требуется вход в аккаунт");
      return nullptr;
    }
    Account* a = store->account_for_token(token);
    if (!a) {
      fail(res, 401, "Сессия недействительна или истекла. Войдите снова.");
      return nullptr;
    }
    if (a->status == "BANNED") {
      fail(res, 403, "Аккаунт заблокирован");
      return nullptr;
    }
    return a;
  }

  // Only an approved administrator: a banned or pending admin account has no admin rights.
  Account* require_admin(const Request& req, Response& res) {
    Account* a = require_user(req, res);
    if (a && (a->role != "ADMIN" || a->status != "ACTIVE")) {
      fail(res, 403, "Недостаточно прав: действие доступно только администраторам");
      return nullptr;
    }
    return a;
  }

  void routes();
  void cors_and_logging();

  // Handlers.
  void login(const Request& req, Response& res);
  void register_account(const Request& req, Response& res);
  void dev_login(const Request& req, Response& res);
  void server_info(const Request& req, Response& res);
  void me(const Request& req, Response& res);
  void skin_model(const Request& req, Response& res);
  void upload_texture(const Request& req, Response& res, const std::string& kind);
  void news_list(const Request& req, Response& res);
  void news_create(const Request& req, Response& res);
  void news_update(const Request& req, Response& res);
  void news_delete(const Request& req, Response& res);
  void server_config(const Request& req, Response& res);
  void admin_users(const Request& req, Response& res);
  void admin_update_user(const Request& req, Response& res);
  void admin_delete_user(const Request& req, Response& res);
  void verify_launch(const Request& req, Response& res);
  void manifest(const Request& req, Response& res);
  void cdn_file(const Request& req, Response& res);
  void texture(const Request& req, Response& res);
  void yggdrasil(const Request& req, Response& res);
  void ui_or_index(const Request& req, Response& res);
};

namespace {

void serve_file(Response& res, const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
  if (ec || !*stream) {
    fail(res, 404, "Файл не найден");
    return;
  }
  res.status = 200;
  res.set_content_provider(static_cast<std::size_t>(size), content_type_for(file),
                           [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             std::array<char, 64 * 1024> buf;
                             stream->seekg(static_cast<std::streamoff>(offset));
                             std::size_t chunk = std::min(length, buf.size());
                             stream->read(buf.data(), static_cast<std::streamsize>(chunk));
                             auto got = stream->gcount();
                             if (got <= 0) return false;
                             return sink.write(buf.data(), static_cast<std::size_t>(got));
                           });
}

// Fields of a news entry as accepted from the editor; an error text on invalid input.
std::expected<ojson, std::string> news_fields(const ojson& body) {
  auto text = [&](const char* key) -> std::expected<std::string, std::string> {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::unexpected("Поле " + std::string(key) + " должно быть строкой");
    return trim(it->get<std::string>());
  };
  ojson entry;
  for (const char* key : {"tag", "tagColor", "title", "date", "summary", "imageUrl"}) {
    auto v = text(key);
    if (!v) return std::unexpected(v.error());
    if (v->size() > 4000) return std::unexpected("Слишком длинное поле " + std::string(key));
    entry[key] = *v;
  }
  if (entry["title"].get<std::string>().empty() || entry["summary"].get<std::string>().empty()) {
    return std::unexpected("Заполните заголовок и текст новости");
  }
  if (entry["tagColor"].get<std::string>().empty()) entry["tagColor"] = "gold";
  auto it = body.find("overlayOpacity");
  if (it == body.end() || it->is_null()) {
    entry["overlayOpacity"] = 55;
  } else if (it->is_number()) {
    double v = it->get<double>();
    if (v < 0 || v > 100) return std::unexpected("Затемнение должно быть от 0 до 100");
    entry["overlayOpacity"] = *it;
  } else {
    return std::unexpected("Затемнение должно быть числом");
  }
  return entry;
}

}  // namespace

void DevServer::Impl::login(const Request& req, Response& res) {
  auto body = json_body(req, res);
  if (!body) return;
  auto login_it = body->find("login");
  auto password_it = body->find("password");
  if (login_it == body->end() || !login_it->is_string() || password_it == body->end() || !password_it->is_string() ||
      trim(login_it->get<std::string>()).empty() || password_it->get<std::string>().empty()) {
    fail(res, 400, "Введите никнейм и пароль");
    return;
  }
  std::string login = login_it->get<std::string>();
  std::string password = password_it->get<std::string>();
  std::string id, hash;
  {
    std::lock_guard lock(store->mutex());
    Account* a = store->find_account_by_name(trim(login));
    if (!a) {
      std::string wanted = lower(trim(login));
      for (auto& acc : store->state().accounts) {
        if (!acc.email.empty() && lower(acc.email) == wanted) a = &acc;
      }
    }
    if (a) {
      id = a->id;
      hash = a->password_hash;
    }
  }
  // Unknown names cost the same hashing time as wrong passwords.
  static const std::string dummy = hash_password("tarnhold", store->pbkdf2_iterations());
  bool ok = verify_password(password, hash.empty() ? dummy : hash) && !hash.empty();
  if (!ok) {
    fail(res, 401, "Неверный никнейм или пароль");
    return;
  }
  std::lock_guard lock(store->mutex());
  Account* a = store->find_account(id);
  if (!a) {
    fail(res, 401, "Неверный никнейм или пароль");
    return;
  }
  if (a->status == "BANNED") {
    fail(res, 403, "Аккаунт заблокирован");
    return;
  }
  std::string token = store->create_session(a->id);
  ojson user = user_json(*a);
  if (!persist(res)) return;
  reply(res, 200, {{"token", token}, {"user", user}});
}

void DevServer::Impl::register_account(const Request& req, Response& res) {
  auto body = json_body(req, res);
  if (!body) return;
  auto name_it = body->find("username");
  auto pw_it = body->find("password");
  if (name_it == body->end() || !name_it->is_string() || pw_it == body->end() || !pw_it->is_string()) {
    fail(res, 400, "Введите никнейм и пароль");
    return;
  }
  std::string username = name_it->get<std::string>();
  std::string password = pw_it->get<std::string>();
  if (!valid_username(username)) {
    fail(res, 400, "Никнейм должен содержать от 3 до 16 символов: латинские буквы, цифры или _");
    return;
  }
  if (!valid_password(password)) {
    fail(res, 400, "Пароль должен содержать от 6 до 128 символов");
    return;
  }
  {
    std::lock_guard lock(store->mutex());
    if (store->find_account_by_name(username)) {
      fail(res, 409, "Игрок с таким никнеймом уже зарегистрирован");
      return;
    }
  }
  Account a;
  a.id = random_uuid();
  a.username = username;
  a.password_hash = hash_password(password, store->pbkdf2_iterations());
  a.role = "USER";
  a.status = "PENDING_TELEGRAM";
  a.telegram_code = new_verification_code();
  a.created_at = iso_now();
  std::lock_guard lock(store->mutex());
  if (store->find_account_by_name(username)) {  // registered meanwhile
    fail(res, 409, "Игрок с таким никнеймом уже зарегистрирован");
    return;
  }
  store->state().accounts.push_back(a);
  std::string token = store->create_session(a.id);
  if (!persist(res)) return;
  reply(res, 201, {{"token", token}, {"user", user_json(a)}});
}

void DevServer::Impl::dev_login(const Request&, Response& res) {
  if (!options.dev_login) {
    fail(res, 403, "Вход разработчика отключён на этом сервере");
    return;
  }
  std::lock_guard lock(store->mutex());
  auto& accounts = store->state().accounts;
  auto it = std::ranges::find_if(accounts, [](const Account& a) { return a.role == "ADMIN" && a.status == "ACTIVE"; });
  if (it == accounts.end()) {
    fail(res, 404, "Нет активной учётной записи администратора");
    return;
  }
  std::string token = store->create_session(it->id);
  ojson user = user_json(*it);
  if (!persist(res)) return;
  reply(res, 200, {{"token", token}, {"user", user}});
}

void DevServer::Impl::server_info(const Request&, Response& res) {
  std::lock_guard lock(store->mutex());
  reply(res, 200, store->state().server);
}

void DevServer::Impl::me(const Request& req, Response& res) {
  std::lock_guard lock(store->mutex());
  Account* a = require_user(req, res);
  if (!a) return;
  reply(res, 200, user_json(*a));
}

void DevServer::Impl::skin_model(const Request& req, Response& res) {
  auto body = json_body(req, res);
  if (!body) return;
  auto model_it = body->find("model");
  std::string model = model_it != body->end() && model_it->is_string() ? model_it->get<std::string>() : std::string();
  if (!kSkinModels.contains(model)) {
    fail(res, 400, "Модель скина должна быть classic или slim");
    return;
  }
  std::lock_guard lock(store->mutex());
  Account* a = require_user(req, res);
  if (!a) return;
  a->skin_model = model;
  ojson user = user_json(*a);
  if (!persist(res)) return;
  reply(res, 200, {{"success", true}, {"skinModel", model}, {"user", user}});
}

void DevServer::Impl::upload_texture(const Request& req, Response& res, const std::string& kind) {
  bool skin = kind == "skins";
  {
    std::lock_guard lock(store->mutex());
    if (!require_user(req, res)) return;
  }
  if (!req.is_multipart_form_data() || !req.has_file("file")) {
    fail(res, 400, skin ? "Файл скина не передан" : "Файл плаща не передан");
    return;
  }
  const auto file = req.get_file_value("file");
  if (file.content.size() > kMaxTextureBytes) {
    fail(res, 413, "Файл слишком большой (максимум 1 МБ)");
    return;
  }
  if (!is_png(file.content)) {
    fail(res, 400, "Файл должен быть изображением PNG");
    return;
  }
  std::string model;
  if (skin) {
    model = req.has_file("model") ? req.get_file_value("model").content : req.get_param_value("model");
    if (!model.empty() && !kSkinModels.contains(model)) {
      fail(res, 400, "Модель скина должна быть classic или slim");
      return;
    }
  }
  std::lock_guard lock(store->mutex());
  Account* a = require_user(req, res);  // the session may have ended meanwhile
  if (!a) return;
  std::string name = without_hyphens(a->id) + "-" + random_hex(4) + ".png";
  if (auto r = store->put_texture(kind, name, file.content); !r) {
    log_line("texture save failed: " + r.error());
    fail(res, 500, "Не удалось сохранить файл на сервере");
    return;
  }
  std::string& slot = skin ? a->skin_file : a->cape_file;
  std::string old = slot;
  slot = name;
  if (skin && !model.empty()) a->skin_model = model;
  ojson user = user_json(*a);
  if (!persist(res)) return;
  if (!old.empty()) store->remove_texture(kind, old);
  if (skin) {
    reply(res, 200, {{"success", true}, {"skinUrl", user["skinUrl"]}, {"skinModel", user["skinModel"]}, {"user", user}});
  } else {
    reply(res, 200, {{"success", true}, {"capeUrl", user["capeUrl"]}, {"user", user}});
  }
}

void DevServer::Impl::news_list(const Request&, Response& res) {
  std::lock_guard lock(store->mutex());
  reply(res, 200, {{"news", store->state().news}});
}

void DevServer::Impl::news_create(const Request& req, Response& res) {
  auto body = json_body(req, res);
  if (!body) return;
  std::lock_guard lock(store->mutex());
  if (!require_admin(req, res)) return;
  auto fields = news_fields(*body);
  if (!fields) {
    fail(res, 400, fields.error());
    return;
  }
  ojson entry = {{"id", "news-" + random_hex(6)}};
  entry.update(*fields);
  auto& news = store->state().news;
  news.insert(news.begin(), entry);
  if (!persist(res)) return;
  reply(res, 201, {{"news", news}});
}

namespace {
auto find_news(auto& news, const std::string& id) {
  return std::ranges::find_if(news, [&](const ojson& n) { return n.value("id", std::string()) == id; });
}
}  // namespace

void DevServer::Impl::news_update(const Request& req, Response& res) {
  auto body = json_body(req, res);
  if (!body) return;
  std::lock_guard lock(store->mutex());
  if (!require_admin(req, res)) return;
  auto& news = store->state().news;
  auto it = find_news(news, req.matches[1].str());
  if (it == news.end()) {
    fail(res, 404, "Новость не найдена");
    return;
  }
  auto fields = news_fields(*body);
  if (!fields) {
    fail(res, 400, fields.error());
    return;
  }
  it->update(*fields);
  if (!persist(res)) return;
  reply(res, 200, {{"news", news}});
}

void DevServer::Impl::news_delete(const Request& req, Response& res) {
  std::lock_guard lock(store->mutex());
  if (!require_admin(req, res)) return;
  auto& news = store->state().news;
  auto it = find_news(news, req.matches[1].str());
  if (it == news.end()) {
    fail(res, 404, "Новость не найдена");
    return;
  }
  news.erase(it);
  if (!persist(res)) return;
  reply(res, 200, {{"news", news}});
}

void DevServer::Impl::server_config(const Request& req, Response& res) {
  auto body = json_body(req, res);
  if (!body) return;
  std::lock_guard lock(store->mutex());
  if (!require_admin(req, res)) return;
  auto it = body->find("connectServer");
  std::string address = it != body->end() && it->is_string() ? trim(it->get<std::string>()) : std::string();
  if (address.empty() || address.size() > 255 ||
      std::ranges::any_of(address, [](unsigned char c) { return std::isspace(c) || std::iscntrl(c); })) {
    fail(res, 400, "Укажите адрес игрового сервера в виде host:port");
    return;
  }
  store->state().server["connectServer"] = address;
  if (!persist(res)) return;
  reply(res, 200, {{"success", true}, {"connectServer", address}});
}

void DevServer::Impl::admin_users(const Request& req, Response& res) {
  std::lock_guard lock(store->mutex());
  if (!require_admin(req, res)) return;
  ojson users = ojson::array();
  for (const auto& a : store->state().accounts) users.push_back(user_json(a));
  reply(res, 200, {{"users", users}});
}

void DevServer::Impl::admin_update_user(const Request& req, Response& res) {
  auto body = json_body(req, res);
  if (!body) return;
  std::string id = req.matches[1].str();
  {
    std::lock_guard lock(store->mutex());
    if (!require_admin(req, res)) return;
    if (!store->find_account(id)) {
      fail(res, 404, "Игрок не найден");
      return;
    }
  }
  // Check every field before changing anything, so a refusal leaves the account as it was.
  auto text_field = [&](const char* key) -> std::optional<std::string> {
    auto it = body->find(key);
    if (it == body->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  for (const char* key : {"username", "email", "role", "status", "password"}) {
    auto it = body->find(key);
    if (it != body->end() && !it->is_string()) {
      fail(res, 400, "Поле " + std::string(key) + " должно быть строкой");
      return;
    }
  }
  auto username = text_field("username");
  if (username) username = trim(*username);
  auto email = text_field("email");
  if (email) email = trim(*email);
  auto role = text_field("role");
  auto status = text_field("status");
  auto password = text_field("password");
  if (password) password = trim(*password);
  std::optional<std::optional<std::string>> telegram;
  if (auto it = body->find("telegramUsername"); it != body->end()) {
    if (it->is_null()) {
      telegram = std::optional<std::string>();
    } else if (it->is_string()) {
      std::string t = trim(it->get<std::string>());
      if (t.starts_with("@")) t.erase(0, 1);
      if (!t.empty() && !valid_telegram(t)) {
        fail(res, 400, "Некорректное имя пользователя Telegram");
        return;
      }
      telegram = t.empty() ? std::optional<std::string>() : std::optional<std::string>(t);
    } else {
      fail(res, 400, "Поле telegramUsername должно быть строкой или null");
      return;
    }
  }
  if (username && !valid_username(*username)) {
    fail(res, 400, "Никнейм должен содержать от 3 до 16 символов: латинские буквы, цифры или _");
    return;
  }
  if (email && !valid_email(*email)) {
    fail(res, 400, "Некорректный адрес электронной почты");
    return;
  }
  if (role && !kRoles.contains(*role)) {
    fail(res, 400, "Роль должна быть USER или ADMIN");
    return;
  }
  if (status && !kStatuses.contains(*status)) {
    fail(res, 400, "Неизвестный статус игрока");
    return;
  }
  std::string new_hash;
  if (password && !password->empty()) {
    if (!valid_password(*password)) {
      fail(res, 400, "Пароль должен содержать от 6 до 128 символов");
      return;
    }
    new_hash = hash_password(*password, store->pbkdf2_iterations());
  }
  bool reset_skin = false, reset_cape = false;
  for (auto [key, flag] : {std::pair{"resetSkin", &reset_skin}, std::pair{"resetCape", &reset_cape}}) {
    auto it = body->find(key);
    if (it == body->end() || it->is_null()) continue;
    if (!it->is_boolean()) {
      fail(res, 400, "Поле " + std::string(key) + " должно быть true или false");
      return;
    }
    *flag = it->get<bool>();
  }

  std::lock_guard lock(store->mutex());
  if (!require_admin(req, res)) return;
  Account* a = store->find_account(id);
  if (!a) {
    fail(res, 404, "Игрок не найден");
    return;
  }
  if (username && lower(*username) != lower(a->username)) {
    if (store->find_account_by_name(*username)) {
      fail(res, 409, "Игрок с таким никнеймом уже зарегистрирован");
      return;
    }
  }
  std::vector<std::pair<std::string, std::string>> dropped_textures;
  if (username) a->username = *username;
  if (email) a->email = *email;
  if (role) a->role = *role;
  if (status) {
    a->status = *status;
    if (*status == "PENDING_TELEGRAM" && !a->telegram_code) a->telegram_code = new_verification_code();
    // A ban takes effect at once: the player's sessions end with it.
    if (*status == "BANNED") std::erase_if(store->state().sessions, [&](const Session& s) { return s.user_id == a->id; });
  }
  if (telegram) a->telegram_username = *telegram;
  if (!new_hash.empty()) a->password_hash = new_hash;
  if (reset_skin && !a->skin_file.empty()) {
    dropped_textures.emplace_back("skins", a->skin_file);
    a->skin_file.clear();
  }
  if (reset_cape && !a->cape_file.empty()) {
    dropped_textures.emplace_back("capes", a->cape_file);
    a->cape_file.clear();
  }
  ojson user = user_json(*a);
  if (!persist(res)) return;
  for (const auto& [kind, name] : dropped_textures) store->remove_texture(kind, name);
  reply(res, 200, {{"success", true}, {"user", user}});
}

void DevServer::Impl::admin_delete_user(const Request& req, Response& res) {
  std::lock_guard lock(store->mutex());
  Account* admin = require_admin(req, res);
  if (!admin) return;
  std::string id = req.matches[1].str();
  if (id == admin->id) {
    fail(res, 400, "Вы не можете удалить собственный аккаунт администратора!");
    return;
  }
  auto& accounts = store->state().accounts;
  auto it = std::ranges::find(accounts, id, &Account::id);
  if (it == accounts.end()) {
    fail(res, 404, "Игрок не найден");
    return;
  }
  std::string skin = it->skin_file, cape = it->cape_file;
  accounts.erase(it);
  std::erase_if(store->state().sessions, [&](const Session& s) { return s.user_id == id; });
  if (!persist(res)) return;
  if (!skin.empty()) store->remove_texture("skins", skin);
  if (!cape.empty()) store->remove_texture("capes", cape);
  reply(res, 200, {{"success", true}, {"id", id}});
}

void DevServer::Impl::verify_launch(const Request& req, Response& res) {
  auto body = json_body(req, res);
  if (!body) return;
  auto sig = body->find("signature");
  auto ts = body->find("timestamp");
  auto uid = body->find("userId");
  if (sig == body->end() || !sig->is_string() || ts == body->end() || !ts->is_number_integer() ||
      uid == body->end() || !uid->is_string()) {
    fail(res, 400, "Некорректный запрос проверки лаунчера");
    return;
  }
  if (options.signing_key.empty()) {
    fail(res, 503, "Ключ подписи лаунчера не настроен на сервере");
    return;
  }
  std::string timestamp = ts->is_number_unsigned() ? std::to_string(ts->get<std::uint64_t>())
                                                   : std::to_string(ts->get<std::int64_t>());
  std::string user_id = uid->get<std::string>();
  std::string expected = hmac_sha256_hex(options.signing_key, user_id + ":" + timestamp + ":" + options.signing_key);
  if (!constant_time_equal(lower(sig->get<std::string>()), expected)) {
    fail(res, 401, "Неверная цифровая подпись лаунчера");
    return;
  }
  std::int64_t stamp = ts->is_number_unsigned()
                           ? static_cast<std::int64_t>(std::min<std::uint64_t>(ts->get<std::uint64_t>(), INT64_MAX))
                           : ts->get<std::int64_t>();
  // Compared without subtracting the stamp, which may be anywhere in the 64-bit range.
  const std::int64_t now = now_ms();
  if (stamp < now - kSignatureWindowMs || stamp > now + kSignatureWindowMs) {
    fail(res, 401, "Подпись лаунчера устарела: проверьте системное время");
    return;
  }
  std::lock_guard lock(store->mutex());
  std::string wanted = without_hyphens(user_id);
  auto& accounts = store->state().accounts;
  auto it = std::ranges::find_if(accounts, [&](const Account& a) { return without_hyphens(a.id) == wanted; });
  if (wanted.empty() || it == accounts.end()) {
    fail(res, 403, "Аккаунт не найден");
    return;
  }
  if (it->status == "BANNED") {
    fail(res, 403, "Аккаунт заблокирован");
    return;
  }
  if (it->status != "ACTIVE") {
    fail(res, 403, "Аккаунт ещё не одобрен в вайтлисте");
    return;
  }
  reply(res, 200, {{"success", true}, {"launchTicket", random_hex(32)}});
}

void DevServer::Impl::manifest(const Request& req, Response& res) {
  std::string profile = req.get_param_value("profile");
  bool valid = !profile.empty() && profile.size() <= 64 &&
               std::ranges::all_of(profile, [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
  if (!cdn_root || !valid) {
    fail(res, 404, "Сборка «" + profile + "» не найдена");
    return;
  }
  fs::path dir = *cdn_root / "modpacks" / profile;
  std::error_code ec;
  fs::path real = fs::canonical(dir, ec);
  if (ec || !is_within(*cdn_root, real) || !fs::is_directory(real, ec)) {
    fail(res, 404, "Сборка «" + profile + "» не найдена");
    return;
  }
  std::string base = base_url(&req);
  ojson files = ojson::array();
  for (const auto& f : list_files(*cdn_root, dir)) {
    std::ifstream in(dir / f.relative, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files.push_back({{"path", f.relative},
                     {"url", base + "/cdn/modpacks/" + profile + "/" + url_encode_path(f.relative)},
                     {"size", f.size},
                     {"sha256", sha256_hex(bytes.str())}});
  }
  reply(res, 200, {{"profile", profile}, {"files", files}});
}

void DevServer::Impl::cdn_file(const Request& req, Response& res) {
  if (!cdn_root) {
    fail(res, 404, "Файл не найден");
    return;
  }
  auto r = resolve_inside(*cdn_root, req.matches[1].str());
  if (r.result == Resolve::Forbidden) {
    fail(res, 403, "Недопустимый путь к файлу");
  } else if (r.result == Resolve::NotFound) {
    fail(res, 404, "Файл не найден");
  } else {
    serve_file(res, r.path);
  }
}

void DevServer::Impl::texture(const Request& req, Response& res) {
  auto bytes = store->get_texture(req.matches[1].str(), req.matches[2].str());
  if (!bytes) {
    fail(res, 404, "Текстура не найдена");
    return;
  }
  res.set_header("Cache-Control", "public, max-age=3600");
  res.set_content(*bytes, "image/png");
}

void DevServer::Impl::yggdrasil(const Request& req, Response& res) {
  std::string base = base_url(&req);
  std::string server_name;
  {
    std::lock_guard lock(store->mutex());
    server_name = store->state().server.value("serverName", std::string("Tarnhold"));
  }
  std::string host = base.substr(base.find("://") + 3);
  host = host.substr(0, host.find('/'));
  if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos) host.resize(colon);
  std::set<std::string> domains{host, "127.0.0.1", "localhost"};
  reply(res, 200,
        {{"meta",
          {{"serverName", server_name},
           {"implementationName", "tarnhold-devserver"},
           {"implementationVersion", "1.0.0"},
           {"links", {{"homepage", base}}},
           {"feature.non_email_login", true}}},
         {"skinDomains", domains}});
}

void DevServer::Impl::ui_or_index(const Request& req, Response& res) {
  const std::string& path = req.path;
  if (!ui_root) {
    if (path == "/") {
      reply(res, 200, {{"service", "tarnhold-devserver"}, {"version", "1.0.0"}});
    } else {
      fail(res, 404, "Не найдено");
    }
    return;
  }
  if (path.starts_with("/api/") || path.starts_with("/cdn/") || path.starts_with("/textures/")) {
    fail(res, 404, "Не найдено");
    return;
  }
  std::string rel = path == "/" ? "index.html" : path.substr(1);
  auto r = resolve_inside(*ui_root, rel);
  if (r.result == Resolve::Forbidden) {
    fail(res, 403, "Недопустимый путь к файлу");
    return;
  }
  if (r.result == Resolve::NotFound) {
    // Client-side routes fall back to the page; missing assets stay 404.
    if (fs::path(rel).has_extension()) {
      fail(res, 404, "Файл не найден");
      return;
    }
    r = resolve_inside(*ui_root, "index.html");
    if (r.result != Resolve::Ok) {
      fail(res, 404, "Файл не найден");
      return;
    }
  }
  serve_file(res, r.path);
}

void DevServer::Impl::routes() {
  auto bind = [this](void (Impl::*handler)(const Request&, Response&)) {
    return [this, handler](const Request& req, Response& res) { (this->*handler)(req, res); };
  };
  http.Post("/api/auth/login", bind(&Impl::login));
  http.Post("/api/auth/register", bind(&Impl::register_account));
  http.Post("/api/auth/dev-login", bind(&Impl::dev_login));
  http.Get("/api/server/info", bind(&Impl::server_info));
  http.Get("/api/user/me", bind(&Impl::me));
  http.Post("/api/user/skin-model", bind(&Impl::skin_model));
  http.Post("/api/user/skin", [this](const Request& req, Response& res) { upload_texture(req, res, "skins"); });
  http.Post("/api/user/cape", [this](const Request& req, Response& res) { upload_texture(req, res, "capes"); });
  http.Get("/api/news", bind(&Impl::news_list));
  http.Post("/api/news", bind(&Impl::news_create));
  http.Put(R"(/api/news/([^/]+))", bind(&Impl::news_update));
  http.Delete(R"(/api/news/([^/]+))", bind(&Impl::news_delete));
  http.Post("/api/admin/server-config", bind(&Impl::server_config));
  http.Get("/api/admin/users", bind(&Impl::admin_users));
  http.Put(R"(/api/admin/users/([^/]+))", bind(&Impl::admin_update_user));
  http.Delete(R"(/api/admin/users/([^/]+))", bind(&Impl::admin_delete_user));
  http.Post("/api/launcher/verify-launch", bind(&Impl::verify_launch));
  http.Get("/api/modpack/manifest", bind(&Impl::manifest));
  http.Get(R"(/cdn/(.*))", bind(&Impl::cdn_file));
  http.Get(R"(/textures/(skins|capes)/([^/]+))", bind(&Impl::texture));
  http.Get(R"(/yggdrasil/?)", bind(&Impl::yggdrasil));
  http.Get(R"(/.*)", bind(&Impl::ui_or_index));
}

void DevServer::Impl::cors_and_logging() {
  auto allowed_origin = [this](const Request& req) -> std::string {
    std::string origin = req.get_header_value("Origin");
    return !origin.empty() && origins.contains(origin) ? origin : std::string();
  };
  auto add_cors = [](Response& res, const std::string& origin) {
    if (origin.empty() || res.has_header("Access-Control-Allow-Origin")) return;
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
  };
  http.set_pre_routing_handler([this, allowed_origin, add_cors](const Request& req, Response& res) {
    if (options.latency_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.latency_ms));
    // The body limit only holds for bodies of a declared length: a chunked body is never read.
    if (req.has_header("Transfer-Encoding")) {
      res.set_header("Connection", "close");
      fail(res, 411, "Тело запроса должно иметь заданную длину (Content-Length)");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;
    std::string origin = allowed_origin(req);
    if (req.has_header("Origin") && origin.empty()) {
      fail(res, 403, "Запросы с этого адреса не разрешены");
      return httplib::Server::HandlerResponse::Handled;
    }
    add_cors(res, origin);
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
    reply(res, 200, ojson::object());
    return httplib::Server::HandlerResponse::Handled;
  });
  http.set_post_routing_handler([allowed_origin, add_cors](const Request& req, Response& res) {
    add_cors(res, allowed_origin(req));
    if (req.path.starts_with("/api/")) res.set_header("Cache-Control", "no-store");
  });
  http.set_error_handler([](const Request&, Response& res) {
    if (res.body.empty()) {
      reply(res, res.status, {{"error", default_error_text(res.status)}});
    }
  });
  http.set_exception_handler([this](const Request& req, Response& res, std::exception_ptr ep) {
    std::string what = "unknown exception";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const nlohmann::json::type_error& e) {
      // A field of the wrong type that a handler did not check itself: the client's fault.
      log_line("wrong type in " + req.method + " " + req.path + ": " + e.what());
      fail(res, 400, "Некорректный запрос: поле неверного типа");
      return;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log_line("error in " + req.method + " " + req.path + ": " + what);
    fail(res, 500, "Внутренняя ошибка сервера");
  });
  http.set_logger([this](const Request& req, const Response& res) {
    log_line((req.method.empty() ? std::string("-") : req.method) + " " +
             (req.target.empty() ? std::string("-") : req.target) + " " + std::to_string(res.status));
  });
}

DevServer::DevServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DevServer::~DevServer() = default;

std::expected<std::unique_ptr<DevServer>, std::string> DevServer::create(ServerOptions options) {
  auto impl = std::make_unique<Impl>();
  if (options.pbkdf2_iterations <= 0) options.pbkdf2_iterations = kDefaultPbkdf2Iterations;
  auto canonical_dir = [](const std::optional<fs::path>& dir, const char* what) -> std::expected<std::optional<fs::path>, std::string> {
    if (!dir) return std::optional<fs::path>();
    std::error_code ec;
    fs::path real = fs::canonical(*dir, ec);
    if (ec || !fs::is_directory(real, ec)) return std::unexpected(std::string(what) + " folder not found: " + dir->string());
    return std::optional<fs::path>(real);
  };
  auto cdn = canonical_dir(options.cdn_dir, "--cdn");
  if (!cdn) return std::unexpected(cdn.error());
  auto ui = canonical_dir(options.ui_dir, "--ui");
  if (!ui) return std::unexpected(ui.error());
  impl->cdn_root = *cdn;
  impl->ui_root = *ui;
  auto store = Store::open(options.data_dir, options.seed_file, options.pbkdf2_iterations);
  if (!store) return std::unexpected(store.error());
  impl->store = std::move(*store);
  impl->options = std::move(options);
  impl->http.set_payload_max_length(kMaxPayloadBytes);
  impl->http.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  impl->http.set_read_timeout(kReadTimeoutSeconds, 0);
  impl->http.set_write_timeout(kReadTimeoutSeconds, 0);
  impl->http.set_keep_alive_timeout(kKeepAliveTimeoutSeconds);
  // Replies are never sniffed into another type (an uploaded "PNG" shown as a page).
  impl->http.set_default_headers({{"X-Content-Type-Options", "nosniff"}});
  // Headers and body go out in separate writes: without this, Nagle and delayed ACKs add ~40 ms per reply.
  impl->http.set_tcp_nodelay(true);
  // No SO_REUSEPORT: a second server on the same port must fail, not share the traffic.
  impl->http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  impl->cors_and_logging();
  impl->routes();
  return std::unique_ptr<DevServer>(new DevServer(std::move(impl)));
}

std::expected<int, std::string> DevServer::bind() {
  auto& o = impl_->options;
  int port = o.port;
  if (port == 0) {
    port = impl_->http.bind_to_any_port(o.host);
    if (port <= 0) return std::unexpected("cannot bind " + o.host + " on any port");
  } else if (!impl_->http.bind_to_port(o.host, port)) {
    return std::unexpected("cannot bind " + o.host + ":" + std::to_string(port) + " (in use?)");
  }
  impl_->port = port;
  std::string p = std::to_string(port);
  impl_->origins = {"app://main", "http://127.0.0.1:5173", "http://localhost:5173",
                    "http://127.0.0.1:" + p, "http://localhost:" + p, "http://[::1]:" + p,
                    "http://" + url_host(o.host) + ":" + p};
  if (!o.public_url.empty()) impl_->origins.insert(origin_of(o.public_url));
  for (const auto& origin : o.extra_origins) impl_->origins.insert(origin);
  return port;
}

bool DevServer::run() { return impl_->http.listen_after_bind(); }

void DevServer::stop() { impl_->http.stop(); }

std::string DevServer::base_url() const { return impl_->base_url(); }

}  // namespace tarnhold::devserver
