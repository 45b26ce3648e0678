// The in-memory channel type.  Tcl buffers above this driver; the driver
// only hands out the bytes it holds and reports end of data with 0.
#include "mem_channel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvex_test {
namespace {

struct MemChan {
    unsigned char *in;
    size_t inSize;
    size_t pos;
    size_t written;
    Tcl_Channel chan;
};

// Closes both directions at once (flags 0); there is nothing to do for one.
int MemClose2(ClientData cd, Tcl_Interp *, int flags) {
    if (flags != 0) return 0;
    MemChan *m = static_cast<MemChan *>(cd);
    std::free(m->in);
    std::free(m);
    return 0;
}

int MemInput(ClientData cd, char *buf, int toRead, int *errorCode) {
    MemChan *m = static_cast<MemChan *>(cd);
    *errorCode = 0;
    size_t left = m->inSize - m->pos;
    size_t n = toRead < 0 ? 0 : static_cast<size_t>(toRead);
    if (n > left) n = left;
    if (n) std::memcpy(buf, m->in + m->pos, n);
    m->pos += n;
    return static_cast<int>(n);
}

int MemOutput(ClientData cd, const char *, int toWrite, int *errorCode) {
    MemChan *m = static_cast<MemChan *>(cd);
    *errorCode = 0;
    // Output is counted, not kept: the tests only need to know it went out.
    m->written += static_cast<size_t>(toWrite);
    return toWrite;
}

void MemWatch(ClientData, int) {}

int MemGetHandle(ClientData, int, ClientData *) { return TCL_ERROR; }

Tcl_ChannelType memChannelType = {
    const_cast<char *>("orvexmem"),
    TCL_CHANNEL_VERSION_5,
    TCL_CLOSE2PROC,
    MemInput,
    MemOutput,
    nullptr,  // seek
    nullptr,  // set option
    nullptr,  // get option
    MemWatch,
    MemGetHandle,
    MemClose2,
    nullptr,  // block mode
    nullptr,  // flush
    nullptr,  // handler
    nullptr,  // wide seek
    nullptr,  // thread action
    nullptr,  // truncate
};

long gCounter = 0;

}  // namespace

Tcl_Channel MakeMemChannel(Tcl_Interp *interp, const unsigned char *data, size_t size,
                           const char *name) {
    MemChan *m = static_cast<MemChan *>(std::calloc(1, sizeof(MemChan)));
    m->in = static_cast<unsigned char *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(m->in, data, size);
    m->inSize = size;
    char auto_name[64];
    if (!name) {
        std::snprintf(auto_name, sizeof auto_name, "orvexmem%ld", gCounter++);
    }
    m->chan = Tcl_CreateChannel(&memChannelType, name ? name : auto_name, m,
                                TCL_READABLE | TCL_WRITABLE);
    if (name) Tcl_RegisterChannel(interp, m->chan);
    return m->chan;
}

void CloseMemChannel(Tcl_Channel chan) { Tcl_Close(nullptr, chan); }

size_t MemChannelWritten(Tcl_Channel chan) {
    MemChan *m = static_cast<MemChan *>(Tcl_GetChannelInstanceData(chan));
    return m->written;
}

}  // namespace orvex_test
