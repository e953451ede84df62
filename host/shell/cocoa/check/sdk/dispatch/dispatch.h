// Stand-in for the macOS SDK, for the Objective-C++ check on Linux only; never shipped or linked. Only
// what the shell calls, with the signatures of Apple's libdispatch documentation.
#pragma once
#include <stdint.h>

#ifndef __OBJC__
#error "this stand-in is for Objective-C++ only"
#endif

// Declares the calls that hand blocks to queues, at once or after a delay, and those that turn
// file descriptors and signals into blocks on a queue. NSObject is only announced here because
// Foundation.h imports this header before defining it. Handles are typed as NSObject pointers, so
// ARC retains and releases them.
@protocol NSObject;
@protocol OS_dispatch_object <NSObject>
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
@protocol OS_dispatch_source <OS_dispatch_object>
@end
@class NSObject;
typedef NSObject<OS_dispatch_object>* dispatch_object_t;
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
typedef NSObject<OS_dispatch_source>* dispatch_source_t;

typedef void (^dispatch_block_t)(void);
typedef uint64_t dispatch_time_t;
#define DISPATCH_TIME_NOW (0ull)

typedef enum : unsigned int { QOS_CLASS_USER_INITIATED = 0x19, QOS_CLASS_UTILITY = 0x11 } qos_class_t;

typedef const struct dispatch_source_type_s* dispatch_source_type_t;
extern "C" const struct dispatch_source_type_s _dispatch_source_type_read;
extern "C" const struct dispatch_source_type_s _dispatch_source_type_signal;
#define DISPATCH_SOURCE_TYPE_READ (&_dispatch_source_type_read)
// A signal source only observes: the signal's default action still happens unless it is ignored
// with signal() or sigaction().
#define DISPATCH_SOURCE_TYPE_SIGNAL (&_dispatch_source_type_signal)

extern "C" {
dispatch_queue_t dispatch_get_main_queue(void);
// The identifier is a QOS class; 0x19 (user initiated) is favoured over 0x11 (utility).
dispatch_queue_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);
// The delta is in nanoseconds: half a second from now is DISPATCH_TIME_NOW with 500000000.
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
// A new source is suspended: set its handler first, then call dispatch_resume, or nothing is
// delivered.
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, uintptr_t mask,
                                         dispatch_queue_t _Nullable queue);
void dispatch_source_set_event_handler(dispatch_source_t source, dispatch_block_t _Nullable handler);
// Takes effect asynchronously, so a handler already running finishes.
void dispatch_source_cancel(dispatch_source_t source);
void dispatch_resume(dispatch_object_t object);
}
