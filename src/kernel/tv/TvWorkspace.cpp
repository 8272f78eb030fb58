/*
 * Keeps a reusable set of scratch buffers for signals of length n, together with the dual and
 * shift that warm-start later solves. Buffers are allocated on first demand, handed out in order
 * and taken back all at once by a reset, so repeated solves stop allocating. The workspace owns
 * them until it is freed, and callers must not release them.
 */
#include "kernel/tv/TvWorkspace.h"

#include "kernel/tv/TvAlloc.h"

tv_workspace* tv_workspace_new(int n) {
    // The warm-start dual has n - 1 entries, so a workspace needs n >= 1.
    if (n < 1) return nullptr;
    auto* ws = static_cast<tv_workspace*>(tv_alloc_bytes(sizeof(tv_workspace), true));
    if (!ws) return nullptr;
    // The use counts and warm_valid are not set here, so they rely on the struct starting out
    // zeroed.
    ws->n = n;
    ws->in = tv_alloc_doubles(n);
    ws->out = tv_alloc_doubles(n);
    ws->double_buffers =
        static_cast<double**>(tv_alloc_bytes(sizeof(double*) * TV_WORKSPACE_MAX_BUFFERS, true));
    ws->int_buffers = static_cast<int**>(tv_alloc_bytes(sizeof(int*) * TV_WORKSPACE_MAX_BUFFERS, true));
    ws->warm_dual = n > 1 ? tv_alloc_doubles(n - 1) : nullptr;
    if (!ws->in || !ws->out || !ws->double_buffers || !ws->int_buffers || (n > 1 && !ws->warm_dual)) {
        tv_workspace_free(ws);
        return nullptr;
    }
    return ws;
}

double* tv_workspace_take_doubles(tv_workspace* ws) {
    if (!ws || ws->doubles_in_use >= TV_WORKSPACE_MAX_BUFFERS) return nullptr;
    // Allocates only when every existing buffer is in use. After two takes and a reset, the next
    // take returns the first buffer again, still holding its old contents.
    if (ws->doubles_in_use == ws->doubles_allocated) {
        double* b = tv_calloc_doubles(ws->n);
        if (!b) return nullptr;
        ws->double_buffers[ws->doubles_allocated++] = b;
    }
    return ws->double_buffers[ws->doubles_in_use++];
}

int* tv_workspace_take_ints(tv_workspace* ws) {
    if (!ws || ws->ints_in_use >= TV_WORKSPACE_MAX_BUFFERS) return nullptr;
    if (ws->ints_in_use == ws->ints_allocated) {
        auto* b = static_cast<int*>(tv_alloc_bytes(sizeof(int) * static_cast<std::size_t>(ws->n), true));
        if (!b) return nullptr;
        ws->int_buffers[ws->ints_allocated++] = b;
    }
    return ws->int_buffers[ws->ints_in_use++];
}

void tv_workspace_reset(tv_workspace* ws) {
    if (!ws) return;
    // Pointers handed out earlier will be handed out again, so none may be used past this call.
    // The warm start is left alone.
    ws->doubles_in_use = 0;
    ws->ints_in_use = 0;
}

void tv_workspace_free(tv_workspace* ws) {
    if (!ws) return;
    tv_release(ws->in);
    tv_release(ws->out);
    // A workspace whose construction failed also comes through here, so either table may be null.
    if (ws->double_buffers) {
        for (int i = 0; i < ws->doubles_allocated; ++i) tv_release(ws->double_buffers[i]);
        tv_release(ws->double_buffers);
    }
    if (ws->int_buffers) {
        for (int i = 0; i < ws->ints_allocated; ++i) tv_release(ws->int_buffers[i]);
        tv_release(ws->int_buffers);
    }
    tv_release(ws->warm_dual);
    tv_release(ws);
}

tv_workspace** tv_workspace_array_new(int n, int count) {
    if (count < 1) return nullptr;
    auto* table = static_cast<tv_workspace**>(
        tv_alloc_bytes(sizeof(tv_workspace*) * static_cast<std::size_t>(count), true));
    if (!table) return nullptr;
    for (int i = 0; i < count; ++i) {
        table[i] = tv_workspace_new(n);
        if (!table[i]) {
            // Entries not yet built are null and skipped by tv_workspace_free, so the full count
            // can be passed.
            tv_workspace_array_free(table, count);
            return nullptr;
        }
    }
    return table;
}

void tv_workspace_array_free(tv_workspace** table, int count) {
    if (!table) return;
    for (int i = 0; i < count; ++i) tv_workspace_free(table[i]);
    tv_release(table);
}
