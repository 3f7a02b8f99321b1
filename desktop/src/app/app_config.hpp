#pragma once
// The compiled application configuration.
namespace qjv::app_config {

inline constexpr const char* kIdentifier = "com.qjvocr.desktop";
inline constexpr const char* kProductName = "文卡速錄";
inline constexpr const char* kVersion = "1.6.0";

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kMainPage = "index.html";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 800;
inline constexpr int kWindowMinWidth = 900;
inline constexpr int kWindowMinHeight = 600;

// The page bridge does not use a loopback HTTP origin here (commands travel through the web
// view's message handler), so connect-src names only the ipc source.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "img-src 'self' blob: data:; connect-src ipc:";

// The release manifest of the updater: an HTTPS endpoint whose path is /latest.json.
inline constexpr const char* kUpdateManifestPath = "/latest.json";
// The maker's update service and release key are not known to this build: with no endpoint the
// updater offers no update. QJV_UPDATE_ENDPOINT (the service's https address, without the
// manifest path) and QJV_UPDATE_PUBKEY (base64 of the minisign public key file) set them.
inline constexpr const char* kUpdateEndpoint = "";
inline constexpr const char* kUpdatePublicKey = "";

// The model hub that the local model's files are downloaded from; QJV_MODEL_HUB (an http or
// https base address) replaces it.
inline constexpr const char* kModelHub = "https://huggingface.co";
// The expected SHA-256 digests of the model files, among the resources.
inline constexpr const char* kModelDigestsFile = "model_digests.json";

}  // namespace qjv::app_config
