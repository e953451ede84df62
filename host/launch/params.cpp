/*
 * Turns the launch request's JSON into LaunchGameParams, or into one error text that names the
 * offending field. Both accepted forms are first reduced to the same array of seven pointers into
 * the parsed document, null where a value is absent, so presence and type rules are applied once,
 * in from_values. The field helpers convert single values, and the first failure ends the
 * conversion.
 */
#include "launch/params.hpp"

#include <limits>

namespace tarnhold {

using ojson = nlohmann::ordered_json;

namespace {

// The order is shared by three places: positions in the array form, the indices used in
// from_values and the members it fills. Moving a name means changing all of them.
const char* const kFieldNames[] = {"username", "uuid", "access_token", "ram_mb", "java_path", "backend_url", "profile"};

// The library calls every number "number"; splitting them lets an error tell 4096 (integer) from
// 4096.5 (floating point).
std::string type_name(const ojson& v) {
    if (v.is_number_unsigned() || v.is_number_integer()) return "integer";
    if (v.is_number_float()) return "floating point";
    return v.type_name();
}

std::expected<std::string, std::string> text_field(const ojson& v, const char* name) {
    if (!v.is_string())
        return std::unexpected("invalid type: " + type_name(v) + " for `" + name + "`, expected a string");
    return v.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_text_field(const ojson& v, const char* name) {
    if (v.is_null()) return std::optional<std::string>();
    auto t = text_field(v, name);
    if (!t) return std::unexpected(t.error() + " or null");
    return std::optional<std::string>(std::move(*t));
}

// Accepts 0 to 4294967295. The value 4294967296, a negative one and 4096.0 are all refused, the
// last because it is stored as a float.
std::expected<std::uint32_t, std::string> u32_field(const ojson& v, const char* name) {
    bool ok = (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) ||
              (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
               v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max());
    if (!ok) return std::unexpected("invalid value: " + v.dump() + " for `" + name + "`, expected u32");
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

// Fills the record from the seven values in field order; nullptr stands for an absent value.
std::expected<LaunchGameParams, std::string> from_values(const ojson* const (&v)[7]) {
    static const ojson null_value;
    // Indices 4 and 6, java_path and profile, may be absent. An explicit null counts as present
    // here, so a null username passes this loop and fails in text_field as a wrong type.
    for (int i : {0, 1, 2, 3, 5})
        if (!v[i]) return std::unexpected(std::string("missing field `") + kFieldNames[i] + "`");
    LaunchGameParams p;
    auto err = [](const std::string& e) { return std::unexpected(e); };
    if (auto t = text_field(*v[0], kFieldNames[0]); t)
        p.username = *t;
    else
        return err(t.error());
    if (auto t = text_field(*v[1], kFieldNames[1]); t)
        p.uuid = *t;
    else
        return err(t.error());
    if (auto t = text_field(*v[2], kFieldNames[2]); t)
        p.access_token = *t;
    else
        return err(t.error());
    if (auto n = u32_field(*v[3], kFieldNames[3]); n)
        p.ram_mb = *n;
    else
        return err(n.error());
    // An absent optional value is replaced by JSON null, so both cases give an empty optional.
    if (auto t = optional_text_field(v[4] ? *v[4] : null_value, kFieldNames[4]); t)
        p.java_path = *t;
    else
        return err(t.error());
    if (auto t = text_field(*v[5], kFieldNames[5]); t)
        p.backend_url = *t;
    else
        return err(t.error());
    if (auto t = optional_text_field(v[6] ? *v[6] : null_value, kFieldNames[6]); t)
        p.profile = *t;
    else
        return err(t.error());
    return p;
}

}  // namespace

std::expected<LaunchGameParams, std::string> launch_params_from_json(const ojson& j) {
    const ojson* values[7] = {};
    if (j.is_object()) {
        for (int i = 0; i < 7; ++i) {
            auto it = j.find(kFieldNames[i]);
            if (it != j.end()) values[i] = &*it;
        }
        return from_values(values);
    }
    if (j.is_array()) {
        if (j.size() != 6 && j.size() != 7)
            return std::unexpected("invalid length " + std::to_string(j.size()) + ", expected 6 or 7 elements");
        // With six elements the last pointer stays null, and the profile is read as absent.
        for (size_t i = 0; i < j.size(); ++i) values[i] = &j[i];
        return from_values(values);
    }
    return std::unexpected("invalid type: " + type_name(j) + ", expected struct LaunchGameParams");
}

}  // namespace tarnhold
