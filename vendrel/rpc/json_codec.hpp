#pragma once

// Typed reading and writing of JSON values: call arguments, call results and stream items.
//
// `JsonCodec<T>` says how a T travels:
//     static T read(const json::value&);           // argument and stream item types
//     static json::value write(const T&);          // result and stream item types
// Reading throws protocol::JsonReadError with the text peers expect ("invalid type: null,
// expected u32", "missing field `x`", ...). Objects may be built in any member order: the wire
// writer sorts their keys.
//
// A service describes its own record types once and gets both directions:
//
//     struct FileInfo { std::string name; std::uint64_t size; std::optional<bool> hidden; };
//     template <>
//     struct rpc::JsonCodec<FileInfo> : rpc::JsonStruct<FileInfo> {
//         static constexpr std::string_view name = "FileInfo";
//         static constexpr auto fields = std::tuple{rpc::field("name", &FileInfo::name),
//                                                   rpc::field("size", &FileInfo::size),
//                                                   rpc::field("hidden", &FileInfo::hidden)};
//     };
//
// and its enumerations written as strings:
//
//     template <>
//     struct rpc::JsonCodec<Os> : rpc::JsonEnum<Os> {
//         static constexpr std::string_view name = "Os";
//         static constexpr std::array variants{std::pair{std::string_view("Linux"), Os::Linux}, ...};
//     };
//
// A type without a JsonCodec specialization is written with Boost.JSON's `value_from` and read
// with `value_to` (tag_invoke overloads); exceptions other than JsonReadError thrown by `value_to`
// become a JsonReadError with the same text.

#include "rpc/protocol/read_errors.hpp"
#include "util/uid.hpp"

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vendrel::rpc {

namespace json = boost::json;
using protocol::JsonReadError;

// Falls back on Boost.JSON's conversions.
template <class T, class Enable = void>
struct JsonCodec {
    static T read(const json::value& value)
    {
        try {
            return json::value_to<T>(value);
        } catch (const JsonReadError&) {
            throw;
        } catch (const std::exception& error) {
            throw JsonReadError(error.what());
        }
    }
    static json::value write(const T& item) { return json::value_from(item); }
};

template <class T>
T read_json(const json::value& value)
{
    return JsonCodec<T>::read(value);
}

template <class T>
json::value write_json(const T& item)
{
    return JsonCodec<T>::write(item);
}

// The empty result of a method that has no value to return, written {}.
struct Unit {
    friend bool operator==(Unit, Unit) = default;
};

template <>
struct JsonCodec<Unit> {
    static json::value write(Unit) { return json::object(); }
};

template <>
struct JsonCodec<json::value> {
    static json::value read(const json::value& value) { return value; }
    static json::value write(const json::value& value) { return value; }
};

template <>
struct JsonCodec<json::object> {
    static json::object read(const json::value& value)
    {
        if (!value.is_object())
            throw protocol::invalid_type(value, "a map");
        return value.get_object();
    }
    static json::value write(const json::object& value) { return value; }
};

template <>
struct JsonCodec<util::UID> {
    static util::UID read(const json::value& value)
    {
        if (!value.is_string())
            throw protocol::invalid_type(value, "a string");
        auto parsed = util::UID::parse(value.get_string());
        if (auto* error = std::get_if<util::UidParseError>(&parsed))
            throw JsonReadError(error->display());
        return std::get<util::UID>(parsed);
    }
    static json::value write(const util::UID& uid) { return json::string(uid.as_str()); }
};

template <>
struct JsonCodec<bool> {
    static bool read(const json::value& value)
    {
        if (!value.is_bool())
            throw protocol::invalid_type(value, "a boolean");
        return value.get_bool();
    }
    static json::value write(bool value) { return value; }
};

namespace detail {

template <class T>
constexpr std::string_view integer_name()
{
    constexpr bool is_signed = std::is_signed_v<T>;
    switch (sizeof(T)) {
    case 1: return is_signed ? "i8" : "u8";
    case 2: return is_signed ? "i16" : "u16";
    case 4: return is_signed ? "i32" : "u32";
    default: return is_signed ? "i64" : "u64";
    }
}

} // namespace detail

template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static T read(const json::value& value)
    {
        constexpr std::string_view expected = detail::integer_name<T>();
        if (value.is_int64()) {
            const std::int64_t n = value.get_int64();
            if (!std::in_range<T>(n))
                throw protocol::invalid_value(value, expected);
            return static_cast<T>(n);
        }
        if (value.is_uint64()) {
            const std::uint64_t n = value.get_uint64();
            if (!std::in_range<T>(n))
                throw protocol::invalid_value(value, expected);
            return static_cast<T>(n);
        }
        throw protocol::invalid_type(value, expected);
    }
    static json::value write(T value) { return value; }
};

template <>
struct JsonCodec<double> {
    static double read(const json::value& value)
    {
        if (value.is_double())
            return value.get_double();
        if (value.is_int64())
            return static_cast<double>(value.get_int64());
        if (value.is_uint64())
            return static_cast<double>(value.get_uint64());
        throw protocol::invalid_type(value, "f64");
    }
    static json::value write(double value) { return value; }
};

template <>
struct JsonCodec<json::string> {
    static json::string read(const json::value& value)
    {
        if (!value.is_string())
            throw protocol::invalid_type(value, "a string");
        return value.get_string();
    }
    static json::value write(const json::string& value) { return value; }
};

template <>
struct JsonCodec<std::string> {
    static std::string read(const json::value& value)
    {
        if (!value.is_string())
            throw protocol::invalid_type(value, "a string");
        return std::string(value.get_string());
    }
    static json::value write(const std::string& value) { return json::string(value); }
};

// Absent (null, or a missing argument or member) reads as nullopt and is written as null.
template <class T>
struct JsonCodec<std::optional<T>> {
    static std::optional<T> read(const json::value& value)
    {
        if (value.is_null())
            return std::nullopt;
        return JsonCodec<T>::read(value);
    }
    static json::value write(const std::optional<T>& value)
    {
        return value ? JsonCodec<T>::write(*value) : json::value(nullptr);
    }
};

template <class T>
struct JsonCodec<std::vector<T>> {
    static std::vector<T> read(const json::value& value)
    {
        if (!value.is_array())
            throw protocol::invalid_type(value, "a sequence");
        std::vector<T> items;
        items.reserve(value.get_array().size());
        for (const json::value& element : value.get_array())
            items.push_back(JsonCodec<T>::read(element));
        return items;
    }
    static json::value write(const std::vector<T>& items)
    {
        json::array array;
        array.reserve(items.size());
        for (const T& item : items)
            array.push_back(JsonCodec<T>::write(item));
        return array;
    }
};

template <class T>
struct JsonCodec<std::map<std::string, T>> {
    static std::map<std::string, T> read(const json::value& value)
    {
        if (!value.is_object())
            throw protocol::invalid_type(value, "a map");
        std::map<std::string, T> items;
        for (const json::key_value_pair& member : value.get_object())
            items.insert_or_assign(std::string(member.key()), JsonCodec<T>::read(member.value()));
        return items;
    }
    static json::value write(const std::map<std::string, T>& items)
    {
        json::object object;
        for (const auto& [key, item] : items)
            object.emplace(key, JsonCodec<T>::write(item));
        return object;
    }
};

// One member of a record type: its JSON key and where it lives in the C++ type.
template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member)
{
    return {key, member};
}

namespace detail {

template <class M>
constexpr bool is_optional = false;
template <class M>
constexpr bool is_optional<std::optional<M>> = true;

inline std::string elements_text(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " element" : " elements");
}

} // namespace detail

// Reading and writing of a record type from `JsonCodec<T>::name` and `JsonCodec<T>::fields`:
// an object (unknown members ignored, a missing optional member read as nullopt) or an array of
// the members in declared order.
template <class T>
struct JsonStruct {
    static T read(const json::value& value)
    {
        if (value.is_object())
            return read_object(value.get_object());
        if (value.is_array())
            return read_array(value.get_array());
        throw protocol::invalid_type(value, "struct " + std::string(Codec::name));
    }

    static json::value write(const T& item)
    {
        json::object object;
        std::apply([&](const auto&... fields) { ((object[fields.key] = write_json(item.*fields.member)), ...); },
                   Codec::fields);
        return object;
    }

private:
    using Codec = JsonCodec<T>;
    static constexpr std::size_t field_count = std::tuple_size_v<std::remove_const_t<decltype(Codec::fields)>>;

    template <class F>
    static void read_field(T& item, const F& field, const json::value& value)
    {
        using M = std::remove_cvref_t<decltype(item.*field.member)>;
        item.*field.member = read_json<M>(value);
    }

    template <class F>
    static void require_field(const T& item, const F& field, const json::object& object)
    {
        using M = std::remove_cvref_t<decltype(item.*field.member)>;
        if (!detail::is_optional<M> && !object.contains(field.key))
            throw protocol::missing_field(field.key);
    }

    static T read_object(const json::object& object)
    {
        T item{};
        for (const json::key_value_pair& member : object) {
            std::apply(
                [&](const auto&... fields) {
                    ((member.key() == fields.key ? read_field(item, fields, member.value()) : void()), ...);
                },
                Codec::fields);
        }
        std::apply([&](const auto&... fields) { (require_field(item, fields, object), ...); }, Codec::fields);
        return item;
    }

    static T read_array(const json::array& array)
    {
        if (array.size() < field_count)
            throw protocol::invalid_length(array.size(), "struct " + std::string(Codec::name) + " with " +
                                                             detail::elements_text(field_count));
        if (array.size() > field_count)
            throw protocol::invalid_length(array.size(), detail::elements_text(field_count) + " in sequence");
        T item{};
        std::size_t index = 0;
        std::apply([&](const auto&... fields) { (read_field(item, fields, array[index++]), ...); },
                   Codec::fields);
        return item;
    }
};

// Reading and writing of an enumeration as one of the strings of `JsonCodec<T>::variants`.
template <class T>
struct JsonEnum {
    static T read(const json::value& value)
    {
        if (!value.is_string())
            throw protocol::invalid_type(value, "string or map");
        const std::string_view text = value.get_string();
        std::vector<std::string_view> names;
        for (const auto& [name, variant] : JsonCodec<T>::variants) {
            if (name == text)
                return variant;
            names.push_back(name);
        }
        throw protocol::unknown_variant(text, names);
    }

    static json::value write(T item)
    {
        for (const auto& [name, variant] : JsonCodec<T>::variants) {
            if (variant == item)
                return json::string(name);
        }
        throw std::logic_error("unknown " + std::string(JsonCodec<T>::name) + " value");
    }
};

} // namespace vendrel::rpc
