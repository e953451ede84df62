// Stand-in for the macOS SDK, for the Objective-C++ check on Linux only; never shipped or linked. Only the
// classes, methods and constants the shell calls, declared as Apple's Foundation documentation gives them
// for arm64 (where BOOL is bool and NSInteger is long).
#pragma once
#include <stddef.h>
#include <stdint.h>

#import <dispatch/dispatch.h>

#ifndef __OBJC__
#error "this stand-in is for Objective-C++ only"
#endif

// Supplies what the AppKit and WebKit declarations build on: scalar types, enum macros, geometry
// structs and the basic object classes. NSObject is both a class and a protocol, and delegate
// protocols inherit the protocol so that their methods can be called on a plain id. Some selectors
// serve syntax rather than direct calls: Clang turns @{...} into
// dictionaryWithObjects:forKeys:count: and array[i] into objectAtIndexedSubscript:.
typedef bool BOOL;
// Clang's own keywords rather than true and 1, so that @YES boxes a boolean.
#define YES __objc_yes
#define NO __objc_no
#ifndef nil
#define nil nullptr
#endif

typedef long NSInteger;
typedef unsigned long NSUInteger;
typedef double CGFloat;
typedef double NSTimeInterval;

// The forward declaration with a fixed type lets the macro follow typedef: "typedef NS_ENUM(long,
// E) {" becomes "typedef enum E : long E; enum E : long {".
#define NS_ENUM(_type, _name) \
    enum _name : _type _name; \
    enum _name : _type
// In C++ an options type is the integer itself, so that flags combine with |.
#define NS_OPTIONS(_type, _name) \
    _type _name;                 \
    enum : _type

struct CGPoint {
    CGFloat x;
    CGFloat y;
};
struct CGSize {
    CGFloat width;
    CGFloat height;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};
typedef CGPoint NSPoint;
typedef CGSize NSSize;
typedef CGRect NSRect;

extern "C" {
extern const NSPoint NSZeroPoint;
// The y origin plus the height, so y 100 and height 50 give 150: the top edge where y grows
// upwards.
CGFloat NSMaxY(NSRect aRect);
}
inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return NSRect{{x, y}, {w, h}}; }
inline NSSize NSMakeSize(CGFloat w, CGFloat h) { return NSSize{w, h}; }

@class NSString;

// isKindOfClass: is the check for values typed id, such as a script message's body, which may be a
// string, number, array or dictionary.
@protocol NSObject
- (BOOL)isKindOfClass:(Class)aClass;
@end

__attribute__((objc_root_class))
@interface NSObject<NSObject> {
    Class isa;
}
+ (instancetype)alloc;
+ (instancetype)new;
+ (Class)class;
- (instancetype)init;
@end

typedef NSUInteger NSStringEncoding;
enum : NSStringEncoding { NSUTF8StringEncoding = 4 };

@class NSData;

// initWithBytes:length:encoding: returns nil when the bytes are not valid in the encoding, such as
// a UTF-8 sequence cut in half.
@interface NSString : NSObject
- (nullable instancetype)initWithBytes:(const void*)bytes length:(NSUInteger)len encoding:(NSStringEncoding)encoding;
- (nullable NSData*)dataUsingEncoding:(NSStringEncoding)encoding;
- (NSString*)stringByAppendingString:(NSString*)aString;
@end

@interface NSData : NSObject
+ (instancetype)dataWithBytes:(nullable const void*)bytes length:(NSUInteger)length;
- (instancetype)initWithBytesNoCopy:(void*)bytes
                             length:(NSUInteger)length
                        deallocator:(nullable void (^)(void* bytes, NSUInteger length))deallocator;
// Belongs to the data object and is valid only while that lives; it has no terminating zero, so it
// is read together with length. After initWithBytesNoCopy: the buffer must stay until the
// deallocator block runs.
@property(readonly) const void* bytes;
@property(readonly) NSUInteger length;
@end

@interface NSArray<__covariant ObjectType> : NSObject
@property(readonly) NSUInteger count;
- (ObjectType)objectAtIndexedSubscript:(NSUInteger)idx;
@end

@protocol NSCopying
@end

@interface NSDictionary<__covariant KeyType, __covariant ObjectType> : NSObject
+ (instancetype)dictionaryWithObjects:(const ObjectType _Nonnull[_Nullable])objects
                              forKeys:(const KeyType _Nonnull[_Nullable])keys
                                count:(NSUInteger)cnt;
@end

@interface NSError : NSObject
@end

@interface NSNotification : NSObject
@end

@interface NSURL : NSObject
+ (nullable instancetype)URLWithString:(NSString*)URLString;
// Nullable, like a request's URL, but a chain of the two needs one check at its end, since a
// message to nil gives nil.
@property(nullable, readonly, copy) NSString* absoluteString;
@end

@interface NSURLRequest : NSObject
+ (instancetype)requestWithURL:(NSURL*)URL;
@property(nullable, readonly, copy) NSURL* URL;
@end

@interface NSURLResponse : NSObject
@end

@interface NSHTTPURLResponse : NSURLResponse
- (nullable instancetype)initWithURL:(NSURL*)url
                          statusCode:(NSInteger)statusCode
                         HTTPVersion:(nullable NSString*)HTTPVersion
                        headerFields:(nullable NSDictionary<NSString*, NSString*>*)headerFields;
@end

@interface NSBundle : NSObject
@property(class, readonly, strong) NSBundle* mainBundle;
- (nullable id)objectForInfoDictionaryKey:(NSString*)key;
@end

extern "C" NSString* NSHomeDirectory(void);
