/*
 * A Wayland clipboard peer that works against the program.
 *
 *   wayland_peer own MODE MIME [--size BYTES] [--period SECONDS]
 *   wayland_peer stall COUNT MIME
 *
 * own: takes the clipboard with MIME and answers every request for it as
 * MODE says: endless (data without end), trickle (one byte every --period
 * seconds, 4 by default), silent (holds the pipe and writes nothing), dies
 * (exits as the request comes), big (--size bytes of its own making: text
 * lines, or for image/png a 100 x 100 picture made --size bytes long by a
 * private chunk that decoders skip) or serve (the bytes on standard input).
 * Prints "ready" once the clipboard is its own, "asked MIME" for each
 * request, and "taken MIME LENGTH CRC32" once it has written all of an
 * answer and closed the pipe. Requests before "ready" (weston's, for a copy
 * of its own) get their pipe closed at once.
 *
 * stall: asks the clipboard's owner for COUNT transfers of MIME at once and
 * reads none of them. Prints "asked COUNT"; then, for each line on standard
 * input and at its end, "pipes written=W closed=C open=O": how many pipes
 * have data waiting, how many the owner closed with nothing written, and
 * how many are still open and empty.
 *
 * A Wayland client may set the clipboard only with the serial of an input
 * event it has received: the peer shows a small window, takes the serial of
 * the keyboard's arrival there, and closes the window again once the
 * clipboard is set, so that the keyboard goes back to the window below. It
 * also takes the clipboard's offer there, which a compositor gives only to
 * the client with the keyboard.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <wayland-client.h>
#include <zlib.h>

#include "xdg-shell-client-protocol.h"

/* CHUNK bounds the answer data made in one go. MAX_WRITERS bounds the answers under way at once
   and also sizes the poll arrays in own; MAX_PIPES bounds what stall may ask for. */
enum { CHUNK = 256 * 1024, MAX_WRITERS = 256, MAX_PIPES = 4096 };

/* Keep this order the same as the strings in main's modes array: the index found there is cast
   straight to this enum. */
enum mode { ENDLESS, TRICKLE, SILENT, DIES, BIG, SERVE };

/* The connection's state, shared by the listeners, which fill it in as events are dispatched, and
   by own and stall, which wait on it. */
static struct {
    struct wl_display *display;
    struct wl_compositor *compositor;
    struct wl_shm *shm;
    struct wl_seat *seat;
    struct wl_keyboard *keyboard;
    struct wl_data_device_manager *manager;
    struct wl_data_device *device;
    struct xdg_wm_base *wm_base;
    struct wl_surface *surface;
    struct xdg_surface *xdg_surface;
    struct xdg_toplevel *toplevel;
    struct wl_data_offer *offer; /* the clipboard's, once the keyboard is here */
    /* Conditions for dispatch_until, set by listeners and never cleared. have_selection turns true
       even when the clipboard is empty, which lets stall tell "not told yet" from "told there is
       none". */
    bool configured, focused, have_selection;
    /* From the keyboard's arrival on the peer's own window; own hands it to set_selection. */
    uint32_t serial;
} wl;

static enum mode mode;
static const char *mime;
/* The whole length of a big answer, for a picture with all its framing. Left at 0, a text answer
   is empty and a picture fails as too small. */
static long long size;
static double period = 4.0;
/* All of standard input in serve mode, read before the clipboard is taken. The writers share it,
   each with its own payload_at. */
static unsigned char *payload;
static size_t payload_size;

static void fail(const char *what)
{
    fprintf(stderr, "wayland_peer: %s\n", what);
    exit(2);
}

/* Monotonic, so that setting the system's clock neither hurries nor delays a trickle. */
static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

/* What is written: made piece by piece, as it goes. */

static bool is_picture(void) { return strncmp(mime, "image/", 6) == 0; }

/* One block for all text answers, sent over and over, so the line numbers start again at 0 with
   each repeat. */
static unsigned char text_block[CHUNK];
static size_t text_block_size;

/* Stops at the first line that would not fit whole, so that repeating the block never splits a
   line or a character where two copies meet. A big answer may still be cut anywhere at its end. */
static void make_text_block(void)
{
    for (int n = 0;; ++n) {
        char line[96];
        /* Odd lines hold multi-byte UTF-8 and end in LF, even lines are ASCII and end in CR LF, so
           one answer gives the reader both kinds of line end and characters that a read can cut in
           two. */
        int length = n % 2 ? snprintf(line, sizeof line, "第%d行：敌意的主人 hostile owner\n", n)
                           : snprintf(line, sizeof line, "line %d of an owner that never stops\r\n", n);
        if (text_block_size + (size_t)length > CHUNK)
            return;
        memcpy(text_block + text_block_size, line, (size_t)length);
        text_block_size += (size_t)length;
    }
}

/* Most significant byte first, the order PNG uses for its numbers. */
static void put32(unsigned char *at, uint32_t value)
{
    at[0] = value >> 24;
    at[1] = value >> 16;
    at[2] = value >> 8;
    at[3] = value;
}

/* A PNG chunk of `kind` around `body` into `out`; returns its length. */
static size_t png_chunk(unsigned char *out, const char *kind, const unsigned char *body, size_t length)
{
    put32(out, (uint32_t)length);
    memcpy(out + 4, kind, 4);
    if (length)
        memcpy(out + 8, body, length);
    put32(out + 8 + length, (uint32_t)crc32(crc32(0, out + 4, 4), body, (uInt)length));
    /* The 12 are the length, kind and CRC fields of 4 bytes each: the 13-byte IHDR body comes to
       25. */
    return 12 + length;
}

/* Writes 33 bytes, 8 of signature and 25 of IHDR, and returns that count, which is where the next
   chunk goes. */
static size_t png_head(unsigned char *out)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    /* Width 100, height 100, 8 bits a sample, colour type 2 (RGB), not interlaced. The rows in
       png_tail are laid out to match, so change both together. */
    unsigned char header[13] = {0, 0, 0, 100, 0, 0, 0, 100, 8, 2, 0, 0, 0};
    memcpy(out, signature, 8);
    return 8 + png_chunk(out + 8, "IHDR", header, sizeof header);
}

/* The picture's own pixels and its end. */
static size_t png_tail(unsigned char *out)
{
    /* A row is one filter byte and 100 pixels of 3 bytes, hence 301. The pixels are the same at
       each call, so next_piece can measure the tail once and write it later at the same length. */
    static unsigned char rows[100 * 301], packed[64 * 1024];
    for (int y = 0; y < 100; ++y) {
        /* Filter type 0: the row's bytes stand as they are. */
        rows[y * 301] = 0;
        for (int x = 0; x < 100; ++x) {
            unsigned char *pixel = rows + y * 301 + 1 + x * 3;
            pixel[0] = (unsigned char)(x * 2);
            pixel[1] = (unsigned char)(y * 2);
            pixel[2] = 120;
        }
    }
    /* Goes in as the room in packed and comes back as the bytes used. */
    uLongf packed_size = sizeof packed;
    if (compress(packed, &packed_size, rows, sizeof rows) != Z_OK)
        fail("cannot compress the picture");
    size_t length = png_chunk(out, "IDAT", packed, packed_size);
    return length + png_chunk(out + length, "IEND", NULL, 0);
}

/* One answer under way. It owns its pipe and lives in a slot of writers until finish, or a failed
   write, closes the pipe and frees it. */
struct writer {
    int fd;
    unsigned char piece[CHUNK + 128];
    /* The piece is used up when the two are equal. Both start at 0, so the first write makes the
       first piece. */
    size_t piece_size, piece_sent;
    /* For pictures only: 0 before the head, 1 inside the chunk the head has opened, 2 once the
       tail is made. An endless picture stays at 1. */
    int stage;
    /* made counts the text bytes produced, padding_left the private chunk's bytes still to come. */
    long long made, padding_left;
    /* Covers the private chunk alone, unlike crc below, which runs over everything written. */
    uLong padding_crc;
    size_t payload_at;
    /* Grows, like crc, by what write accepted and not by what was made, so that "taken" reports
       what really went into the pipe. */
    unsigned long long written;
    uLong crc;
    double due; /* a trickle's next byte */
};

/* NULL marks a free slot. Slots are reused and may have gaps between them. */
static struct writer *writers[MAX_WRITERS];

/* Makes the writer's next piece; false when there is no more. */
static bool next_piece(struct writer *w)
{
    /* Overwrites the piece, so it may be called only when all of the last one has been sent. */
    w->piece_sent = 0;
    w->piece_size = 0;
    /* A payload of 600,000 bytes goes out as 262,144, 262,144 and 75,712, and the next call
       returns false. An empty payload returns false at once and still ends in a "taken" line, of
       length 0. */
    if (mode == SERVE) {
        size_t left = payload_size - w->payload_at;
        w->piece_size = left < CHUNK ? left : CHUNK;
        memcpy(w->piece, payload + w->payload_at, w->piece_size);
        w->payload_at += w->piece_size;
        return w->piece_size > 0;
    }
    /* Trickle draws on the same unending data as endless, so neither of them reaches finish. */
    bool endless = mode != BIG;
    if (!is_picture()) {
        /* Whole blocks until less than a block is left to reach size, then just the rest; after
           that n is 0 and the answer is over. */
        size_t n = text_block_size;
        if (!endless && (long long)n > size - w->made)
            n = (size_t)(size - w->made);
        memcpy(w->piece, text_block, n);
        w->piece_size = n;
        w->made += (long long)n;
        return n > 0;
    }
    if (w->stage == 0) {
        size_t n = png_head(w->piece);
        if (endless) {
            /* The largest length PNG allows a chunk, so that a reader going by the header goes on
               expecting picture data. */
            put32(w->piece + n, 0x7fffffff);
            memcpy(w->piece + n + 4, "IDAT", 4);
        } else {
            static unsigned char tail[64 * 1024];
            /* The length stands before the chunk's body, so the tail has to be measured first, in
               a buffer that is then thrown away. With a tail of 1,000 bytes and a size of
               1,000,000, the padding is 1,000,000 - 33 - 1,000 - 12 = 998,955. */
            long long padding = size - (long long)n - (long long)png_tail(tail) - 12;
            if (padding < 0)
                fail("--size is too small for the picture");
            w->padding_left = padding;
            put32(w->piece + n, (uint32_t)padding);
            /* The small first letter marks the chunk as ancillary, which lets a decoder that does
               not know it pass over it. */
            memcpy(w->piece + n + 4, "prVt", 4);
            /* A chunk's CRC covers its kind as well as its body, so it starts here and goes on
               over each piece of padding. */
            w->padding_crc = crc32(0, (const unsigned char *)"prVt", 4);
        }
        /* The head and the new chunk's length and kind, 41 bytes; the chunk's body begins with the
           next piece. */
        w->piece_size = n + 8;
        w->stage = 1;
        return true;
    }
    if (endless) {
        for (size_t i = 0; i < CHUNK; ++i)
            w->piece[i] = (unsigned char)i;
        w->piece_size = CHUNK;
        return true;
    }
    if (w->stage == 1 && w->padding_left > 0) {
        size_t n = w->padding_left < CHUNK ? (size_t)w->padding_left : CHUNK;
        memset(w->piece, 0, n);
        w->padding_crc = crc32(w->padding_crc, w->piece, (uInt)n);
        w->padding_left -= (long long)n;
        w->piece_size = n;
        return true;
    }
    /* Reached when the padding has run out, or straight after the head if there was none. The
       private chunk's CRC has to come before the tail's first chunk. */
    if (w->stage == 1) {
        put32(w->piece, (uint32_t)w->padding_crc);
        w->piece_size = 4 + png_tail(w->piece + 4);
        w->stage = 2;
        return true;
    }
    return false;
}

/* Closes the pipe before printing, so that whoever waits for "taken" knows the peer's end is
   already closed. */
static void finish(int slot)
{
    struct writer *w = writers[slot];
    close(w->fd);
    printf("taken %s %llu %08lx\n", mime, w->written, w->crc);
    fflush(stdout);
    free(w);
    writers[slot] = NULL;
}

/* Writes what the writer may write now; false once it is over. */
static bool write_some(int slot)
{
    /* Goes on until the pipe is full, the answer ends or the reader leaves; a trickle stops after
       one byte. On false the writer has been freed and its slot is empty, so the caller must not
       use it again. */
    struct writer *w = writers[slot];
    for (;;) {
        if (w->piece_sent == w->piece_size && !next_piece(w)) {
            finish(slot);
            return false;
        }
        size_t n = w->piece_size - w->piece_sent;
        if (mode == TRICKLE) {
            if (now() < w->due)
                return true;
            n = 1;
        }
        ssize_t written = write(w->fd, w->piece + w->piece_sent, n);
        if (written < 0 && errno == EINTR)
            continue;
        /* The pipe is full. piece_sent keeps the place, and own calls again when poll reports
           room. */
        if (written < 0 && errno == EAGAIN)
            return true;
        /* SIGPIPE is ignored in main, so a closed reader shows up here as an error. The answer is
           dropped without a "taken" line. */
        if (written <= 0) { /* the reader has gone */
            close(w->fd);
            free(w);
            writers[slot] = NULL;
            return false;
        }
        /* write may take less than it was offered, so all the counts go by its result. */
        w->crc = crc32(w->crc, w->piece + w->piece_sent, (uInt)written);
        w->piece_sent += (size_t)written;
        w->written += (unsigned long long)written;
        if (mode == TRICKLE) {
            /* Counted from this byte and not from the last due time, so a late byte does not bring
               a burst after it. */
            w->due = now() + period;
            return true;
        }
    }
}

/* The clipboard's source. */

static bool ready;

static void source_send(void *data, struct wl_data_source *source, const char *type, int32_t fd)
{
    (void)data;
    (void)source;
    /* weston reads the first type of every new selection at once to keep a
       copy of its own, before anyone pastes: it gets nothing, or an owner
       without end would fill the compositor's memory. */
    if (!ready) {
        close(fd);
        return;
    }
    /* Flushed at once, since the line may be awaited through a pipe, and since _exit below would
       drop whatever stdio still holds. */
    printf("asked %s\n", type);
    fflush(stdout);
    if (strcmp(type, mime) != 0) {
        close(fd);
        return;
    }
    /* The kernel closes the pipe as the process ends: the reader sees its end with nothing
       written, and the clipboard loses its owner. */
    if (mode == DIES)
        _exit(0);
    /* Takes the lowest free slot. With all 256 in use the request gets its pipe closed,
       unanswered. */
    int slot = 0;
    while (slot < MAX_WRITERS && writers[slot])
        ++slot;
    if (slot == MAX_WRITERS) {
        close(fd);
        return;
    }
    /* The zeros matter: they are the empty piece, stage 0 and payload position that next_piece
       starts from. From here the writer owns fd. In silent mode it is made too, which is what
       keeps the pipe open. */
    struct writer *w = calloc(1, sizeof *w);
    if (!w)
        fail("out of memory");
    w->fd = fd;
    w->crc = crc32(0, NULL, 0);
    /* So a trickle's first byte also comes one period after the request. */
    w->due = now() + period;
    /* A blocking write to a slow reader would hold up the other answers and the compositor's
       events, which share one loop. */
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    writers[slot] = w;
}

/* Another selection has taken over. Answers already under way go on, as they need only their
   pipes. */
static void source_cancelled(void *data, struct wl_data_source *source)
{
    (void)data;
    wl_data_source_destroy(source);
    printf("lost\n");
    fflush(stdout);
}

static void source_target(void *data, struct wl_data_source *source, const char *type)
{
    (void)data, (void)source, (void)type;
}

static const struct wl_data_source_listener source_listener = {
    .target = source_target, .send = source_send, .cancelled = source_cancelled};

/* The clipboard's offer, as the compositor gives it to the client with the keyboard. */

static void offer_offer(void *data, struct wl_data_offer *offer, const char *type)
{
    (void)data, (void)offer, (void)type;
}

static const struct wl_data_offer_listener offer_listener = {.offer = offer_offer};

static void device_data_offer(void *data, struct wl_data_device *device, struct wl_data_offer *offer)
{
    (void)data, (void)device;
    /* The offer is announced before its types and before device_selection says that it is the
       clipboard's, so it gets its listener here but is not kept yet. */
    wl_data_offer_add_listener(offer, &offer_listener, NULL);
}

static void device_selection(void *data, struct wl_data_device *device, struct wl_data_offer *offer)
{
    (void)data, (void)device;
    /* The offer replaced is the client's to destroy. A NULL offer means an empty clipboard and is
       stored as such. */
    if (wl.offer && wl.offer != offer)
        wl_data_offer_destroy(wl.offer);
    wl.offer = offer;
    wl.have_selection = true;
}

static void device_enter(void *data, struct wl_data_device *device, uint32_t serial, struct wl_surface *surface,
                         wl_fixed_t x, wl_fixed_t y, struct wl_data_offer *offer)
{
    (void)data, (void)device, (void)serial, (void)surface, (void)x, (void)y, (void)offer;
}

static void device_leave(void *data, struct wl_data_device *device) { (void)data, (void)device; }

static void device_motion(void *data, struct wl_data_device *device, uint32_t time, wl_fixed_t x, wl_fixed_t y)
{
    (void)data, (void)device, (void)time, (void)x, (void)y;
}

static void device_drop(void *data, struct wl_data_device *device) { (void)data, (void)device; }

static const struct wl_data_device_listener device_listener = {
    .data_offer = device_data_offer, .enter = device_enter, .leave = device_leave,
    .motion = device_motion, .drop = device_drop, .selection = device_selection};

/* The keyboard, for the serial of its arrival. */

static void keyboard_keymap(void *data, struct wl_keyboard *keyboard, uint32_t format, int32_t fd, uint32_t size)
{
    (void)data, (void)keyboard, (void)format, (void)size;
    /* The descriptor comes to this process with the event and would leak if left open. */
    close(fd);
}

static void keyboard_enter(void *data, struct wl_keyboard *keyboard, uint32_t serial, struct wl_surface *surface,
                           struct wl_array *keys)
{
    (void)data, (void)keyboard, (void)keys;
    /* Only an arrival on the peer's own window counts; after close_window wl.surface is NULL. */
    if (surface == wl.surface) {
        wl.serial = serial;
        wl.focused = true;
    }
}

static void keyboard_leave(void *data, struct wl_keyboard *keyboard, uint32_t serial, struct wl_surface *surface)
{
    (void)data, (void)keyboard, (void)serial, (void)surface;
}

static void keyboard_key(void *data, struct wl_keyboard *keyboard, uint32_t serial, uint32_t time, uint32_t key,
                         uint32_t state)
{
    (void)data, (void)keyboard, (void)serial, (void)time, (void)key, (void)state;
}

static void keyboard_modifiers(void *data, struct wl_keyboard *keyboard, uint32_t serial, uint32_t depressed,
                               uint32_t latched, uint32_t locked, uint32_t group)
{
    (void)data, (void)keyboard, (void)serial, (void)depressed, (void)latched, (void)locked, (void)group;
}

static void keyboard_repeat(void *data, struct wl_keyboard *keyboard, int32_t rate, int32_t delay)
{
    (void)data, (void)keyboard, (void)rate, (void)delay;
}

static const struct wl_keyboard_listener keyboard_listener = {
    .keymap = keyboard_keymap, .enter = keyboard_enter, .leave = keyboard_leave, .key = keyboard_key,
    .modifiers = keyboard_modifiers, .repeat_info = keyboard_repeat};

static void seat_capabilities(void *data, struct wl_seat *seat, uint32_t capabilities)
{
    (void)data;
    /* Capabilities may be sent again when devices change; the check keeps it to one keyboard. */
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !wl.keyboard) {
        wl.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(wl.keyboard, &keyboard_listener, NULL);
    }
}

static void seat_name(void *data, struct wl_seat *seat, const char *name) { (void)data, (void)seat, (void)name; }

static const struct wl_seat_listener seat_listener = {.capabilities = seat_capabilities, .name = seat_name};

/* The small window. */

static void wm_base_ping(void *data, struct xdg_wm_base *wm_base, uint32_t serial)
{
    (void)data;
    /* A client that leaves pings unanswered may be treated as hung. */
    xdg_wm_base_pong(wm_base, serial);
}

static const struct xdg_wm_base_listener wm_base_listener = {.ping = wm_base_ping};

static void xdg_surface_configure(void *data, struct xdg_surface *surface, uint32_t serial)
{
    (void)data;
    /* Must be acknowledged before the commit that brings the first buffer; connect_and_focus waits
       for the flag before it attaches one. */
    xdg_surface_ack_configure(surface, serial);
    wl.configured = true;
}

static const struct xdg_surface_listener xdg_surface_listener = {.configure = xdg_surface_configure};

static void toplevel_configure(void *data, struct xdg_toplevel *toplevel, int32_t width, int32_t height,
                               struct wl_array *states)
{
    (void)data, (void)toplevel, (void)width, (void)height, (void)states;
}

static void toplevel_close(void *data, struct xdg_toplevel *toplevel) { (void)data, (void)toplevel; }

static const struct xdg_toplevel_listener toplevel_listener = {.configure = toplevel_configure,
                                                               .close = toplevel_close};

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version)
{
    (void)data;
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        wl.compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        wl.shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, wl_seat_interface.name) == 0 && !wl.seat) {
        /* Binding above the offered version is a protocol error, and above 5 the listener would
           lack handlers: a seat offered at 7 is bound at 5, one offered at 3 at 3. */
        wl.seat = wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5);
        wl_seat_add_listener(wl.seat, &seat_listener, NULL);
    } else if (strcmp(interface, wl_data_device_manager_interface.name) == 0)
        wl.manager = wl_registry_bind(registry, name, &wl_data_device_manager_interface, version < 3 ? version : 3);
    else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
        wl.wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(wl.wm_base, &wm_base_listener, NULL);
    }
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registry_listener = {.global = global, .global_remove = global_remove};

/* For 64 x 64 the stride is 256 bytes and the length 16,384. Every byte is 0xff, which is white in
   XRGB8888. */
static struct wl_buffer *white_buffer(int width, int height)
{
    int stride = width * 4, length = stride * height;
    int fd = memfd_create("wayland-peer", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, length) < 0)
        fail("cannot make a buffer");
    void *pixels = mmap(NULL, (size_t)length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED)
        fail("cannot map a buffer");
    memset(pixels, 0xff, (size_t)length);
    munmap(pixels, (size_t)length);
    struct wl_shm_pool *pool = wl_shm_create_pool(wl.shm, fd, length);
    struct wl_buffer *buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    /* The buffer keeps the pool's memory alive, and the library sends a duplicate of the
       descriptor, so neither is needed here any more. */
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

/* Blocks without a time limit, so a listener has to set the condition. One that is already true
   returns at once. */
static void dispatch_until(bool *condition)
{
    while (!*condition)
        if (wl_display_dispatch(wl.display) < 0)
            fail("the compositor closed the connection");
}

/* Connects, shows the small window and waits for the keyboard there. */
static void connect_and_focus(void)
{
    wl.display = wl_display_connect(NULL);
    if (!wl.display)
        fail("cannot connect to the compositor");
    wl_registry_add_listener(wl_display_get_registry(wl.display), &registry_listener, NULL);
    /* Waits until all the globals have been announced; only then does a missing one mean the
       compositor lacks it. */
    wl_display_roundtrip(wl.display);
    if (!wl.compositor || !wl.shm || !wl.seat || !wl.manager || !wl.wm_base)
        fail("the compositor lacks an interface the peer needs");
    /* Made before the window is shown, so that the selection sent along with the keyboard finds
       its listener in place. */
    wl.device = wl_data_device_manager_get_data_device(wl.manager, wl.seat);
    wl_data_device_add_listener(wl.device, &device_listener, NULL);
    wl.surface = wl_compositor_create_surface(wl.compositor);
    wl.xdg_surface = xdg_wm_base_get_xdg_surface(wl.wm_base, wl.surface);
    xdg_surface_add_listener(wl.xdg_surface, &xdg_surface_listener, NULL);
    wl.toplevel = xdg_surface_get_toplevel(wl.xdg_surface);
    xdg_toplevel_add_listener(wl.toplevel, &toplevel_listener, NULL);
    xdg_toplevel_set_title(wl.toplevel, "wayland_peer");
    /* A commit without a buffer asks for the first configure. Attaching one before that configure
       is a protocol error. */
    wl_surface_commit(wl.surface);
    dispatch_until(&wl.configured);
    /* The first buffer is what makes the window appear, and so able to get the keyboard. */
    wl_surface_attach(wl.surface, white_buffer(64, 64), 0, 0);
    wl_surface_commit(wl.surface);
    dispatch_until(&wl.focused);
}

/* xdg-shell wants this order: the toplevel, then its xdg_surface, then the surface. The roundtrip
   makes sure the compositor has handled it before the caller prints its line. */
static void close_window(void)
{
    xdg_toplevel_destroy(wl.toplevel);
    xdg_surface_destroy(wl.xdg_surface);
    wl_surface_destroy(wl.surface);
    wl.surface = NULL;
    wl_display_roundtrip(wl.display);
}

static _Noreturn void own(void)
{
    if (mode == SERVE) {
        /* The buffer doubles as soon as it is full, since a read with no room left would return 0
           and pass for the end of input. A failed malloc or realloc ends the loop through its
           payload test. */
        size_t capacity = 1 << 20;
        payload = malloc(capacity);
        for (ssize_t n; payload && (n = read(0, payload + payload_size, capacity - payload_size)) > 0;) {
            payload_size += (size_t)n;
            if (payload_size == capacity)
                payload = realloc(payload, capacity *= 2);
        }
        if (!payload)
            fail("out of memory");
    }
    make_text_block();
    connect_and_focus();
    struct wl_data_source *source = wl_data_device_manager_create_data_source(wl.manager);
    wl_data_source_add_listener(source, &source_listener, NULL);
    wl_data_source_offer(source, mime);
    wl_data_device_set_selection(wl.device, source, wl.serial);
    /* The compositor handles the selection here, while the window still has the keyboard. Requests
       dispatched in this roundtrip or in close_window come before ready and are refused. */
    wl_display_roundtrip(wl.display);
    close_window();
    ready = true;
    printf("ready\n");
    fflush(stdout);

    for (;;) {
        struct pollfd fds[1 + MAX_WRITERS];
        /* Entry 0 is the display. slots leads from a poll entry back to its writer: with writers
           in slots 0 and 2, entry 2 belongs to slot 2. */
        int slots[1 + MAX_WRITERS], count = 1;
        double next_due = -1;
        fds[0] = (struct pollfd){wl_display_get_fd(wl.display), POLLIN, 0};
        for (int slot = 0; slot < MAX_WRITERS; ++slot) {
            if (!writers[slot] || mode == SILENT)
                continue;
            if (mode == TRICKLE && (next_due < 0 || writers[slot]->due < next_due))
                next_due = writers[slot]->due;
            slots[count] = slot;
            fds[count++] = (struct pollfd){writers[slot]->fd, POLLOUT, 0};
        }
        /* Reading cannot be prepared while events wait in the queue, so those are dispatched
           first. The flush then sends what the handlers asked for before the loop sleeps. */
        while (wl_display_prepare_read(wl.display) != 0)
            wl_display_dispatch_pending(wl.display);
        wl_display_flush(wl.display);
        /* -1 sleeps until something happens. A trickle needs a timeout instead: its pipe nearly
           always has room, and polling it would wake the loop at once, over and over. */
        int timeout = -1;
        if (next_due >= 0) {
            double wait = next_due - now();
            /* Rounded up, so as not to wake just before the byte is due: 3.9995 seconds become
               4000 ms. */
            timeout = wait > 0 ? (int)(wait * 1000) + 1 : 0;
        }
        /* A trickle polls its pipes only when a byte is due. */
        int polled = poll(fds, mode == TRICKLE && timeout > 0 ? 1 : (nfds_t)count, timeout);
        if (polled < 0 && errno != EINTR)
            fail("poll failed");
        /* Each successful prepare_read must be followed by either a read or a cancel, so the other
           branch covers timeouts, interruptions and wake-ups by a pipe. */
        if (polled > 0 && (fds[0].revents & POLLIN)) {
            if (wl_display_read_events(wl.display) < 0)
                fail("the compositor closed the connection");
        } else {
            wl_display_cancel_read(wl.display);
        }
        if (wl_display_dispatch_pending(wl.display) < 0)
            fail("the compositor closed the connection");
        /* A reader that has gone also sets revents, and write_some then clears the writer away.
           Trickles are all passed on, as write_some checks each one's due time itself. */
        for (int i = 1; i < count; ++i)
            if (writers[slots[i]] && (mode == TRICKLE || fds[i].revents))
                write_some(slots[i]);
    }
}

/* The reading ends, kept open and unread until the process ends, so that the owner's writes run
   into full pipes. */
static int pipes[MAX_PIPES];
static int pipe_count;

static void print_pipes(void)
{
    int written = 0, closed = 0, open = 0;
    for (int i = 0; i < pipe_count; ++i) {
        struct pollfd fd = {pipes[i], POLLIN, 0};
        poll(&fd, 1, 0);
        /* Data is tested first, because a pipe that was written and then closed reports both flags
           and belongs under written. Only a hang-up alone means closed empty. */
        if (fd.revents & POLLIN)
            ++written;
        else if (fd.revents & POLLHUP)
            ++closed;
        else
            ++open;
    }
    printf("pipes written=%d closed=%d open=%d\n", written, closed, open);
    fflush(stdout);
}

static int stall(int count)
{
    if (count > MAX_PIPES)
        fail("too many transfers asked for");
    connect_and_focus();
    /* Lets events already on their way arrive, so that the offer used is the one that came with
       the keyboard. */
    wl_display_roundtrip(wl.display);
    dispatch_until(&wl.have_selection);
    if (!wl.offer)
        fail("the clipboard is empty");
    for (int i = 0; i < count; ++i) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) < 0)
            fail("cannot make a pipe");
        wl_data_offer_receive(wl.offer, mime, ends[1]);
        /* The library has duplicated the descriptor for the request. This copy must go, or the
           pipe would never report a hang-up when the owner closes its end. */
        close(ends[1]);
        pipes[pipe_count++] = ends[0];
        /* Keeps queued descriptors from piling up. Of 100 requests, 96 go out in three flushes and
           the last 4 with the roundtrip below. */
        if (i % 32 == 31)
            wl_display_flush(wl.display);
    }
    /* The requests have to be handled while the window still has the keyboard, because the offer
       goes with it. */
    wl_display_roundtrip(wl.display);
    close_window();
    printf("asked %d\n", count);
    fflush(stdout);
    char line[64];
    while (fgets(line, sizeof line, stdin))
        print_pipes();
    print_pipes();
    return 0;
}

int main(int argc, char **argv)
{
    /* Without this, the first reader to close its pipe early would kill the peer and every other
       answer with it. */
    signal(SIGPIPE, SIG_IGN);
    if (argc >= 4 && strcmp(argv[1], "stall") == 0) {
        mime = argv[3];
        return stall(atoi(argv[2]));
    }
    if (argc < 4 || strcmp(argv[1], "own") != 0)
        fail("usage: wayland_peer own MODE MIME [--size BYTES] [--period SECONDS] | stall COUNT MIME");
    /* In the order of enum mode: "big" is found at 4, which is BIG. */
    static const char *const modes[] = {"endless", "trickle", "silent", "dies", "big", "serve"};
    int found = -1;
    for (int i = 0; i < 6; ++i)
        if (strcmp(argv[2], modes[i]) == 0)
            found = i;
    if (found < 0)
        fail("unknown mode");
    mode = (enum mode)found;
    mime = argv[3];
    for (int i = 4; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--size") == 0)
            size = atoll(argv[i + 1]);
        else if (strcmp(argv[i], "--period") == 0)
            period = atof(argv[i + 1]);
        else
            fail("unknown option");
    }
    own();
}
