#pragma once
// Owner of one open bridge handle. Shared between holders; the last one to
// let go closes the handle, and with it every text the bridge handed out.
#include "SevenZipBridge/sevenzip_bridge.h"

namespace SevenZipKit::Internal {

class BridgeHandle {
public:
    // Takes ownership of a non-null handle from sz_open.
    explicit BridgeHandle(SZArchiveHandle* ref) : ref_(ref) {}
    ~BridgeHandle() { sz_close(ref_); }
    BridgeHandle(const BridgeHandle&) = delete;
    BridgeHandle& operator=(const BridgeHandle&) = delete;

    SZArchiveHandle* ref() const { return ref_; }

private:
    SZArchiveHandle* ref_;
};

}  // namespace SevenZipKit::Internal
