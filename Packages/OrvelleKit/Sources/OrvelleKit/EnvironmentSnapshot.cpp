/*
 * Maps the application's self-description to and from JSON objects. Required fields go through
 * member(), which throws when the key is absent; optional ones are left out on encoding and read
 * as empty when absent or null. The decoders fill `out` field by field, so a failure midway leaves
 * it partly overwritten.
 */
#include "OrvelleKit/EnvironmentSnapshot.h"

namespace OrvelleKit {

nlohmann::json encode(const AppEnvironment& value) {
    nlohmann::json object = nlohmann::json::object();
    encodeOptional(object, "language", value.language);
    encodeOptional(object, "appearance", value.appearance);
    return object;
}

void decode(const Decoder& d, AppEnvironment& out) {
    d.expectObject();
    out.language = d.getOptional<std::string>("language");
    // Taken as plain text and not matched against the Appearance names, so an unknown name is kept
    // as it is.
    out.appearance = d.getOptional<std::string>("appearance");
}

nlohmann::json encode(const AppInfo& value) {
    nlohmann::json object = {{"name", encode(value.name)},
                             {"version", encode(value.version)},
                             {"build", encode(value.build)},
                             {"localizations", encode(value.localizations)}};
    encodeOptional(object, "bundleId", value.bundleId);
    return object;
}

void decode(const Decoder& d, AppInfo& out) {
    out.name = d.member("name").string();
    out.bundleId = d.getOptional<std::string>("bundleId");
    out.version = d.member("version").string();
    out.build = d.member("build").string();
    out.localizations = d.member("localizations").get<std::vector<std::string>>();
}

nlohmann::json encode(const AppWindow& value) {
    // The frame is written as [[x, y], [width, height]], and a non-finite coordinate makes the
    // whole window fail to encode.
    nlohmann::json object = {
        {"windowNumber", encode(value.windowNumber)}, {"title", encode(value.title)}, {"frame", encode(value.frame)}};
    encodeOptional(object, "identifier", value.identifier);
    return object;
}

void decode(const Decoder& d, AppWindow& out) {
    out.windowNumber = d.member("windowNumber").int64();
    out.title = d.member("title").string();
    out.frame = d.member("frame").get<Rect>();
    out.identifier = d.getOptional<std::string>("identifier");
}

}  // namespace OrvelleKit
