// Stand-in for the macOS SDK, for the Objective-C++ check on Linux only; never shipped or linked. Only the
// classes, methods and constants the shell calls, declared as Apple's AppKit documentation gives them.
#pragma once
#import <Foundation/Foundation.h>

// Declares the slice of AppKit that lets the shell's Objective-C++ be type-checked: interfaces,
// protocols and constants with no implementations behind them. NSApplication and NSWindow report
// back through weak delegates whose methods are optional, and both share the appearance property
// with NSView through one protocol. Input reaches the code through a local event monitor, and an
// event can also be built by hand and posted to the application. The forward declarations come
// first because the interfaces refer to each other in a circle: NSEvent has a window, and NSWindow
// takes an event to start a drag.
@class NSAppearance, NSColor, NSEvent, NSGraphicsContext, NSImage, NSMenu, NSView, NSWindow;

typedef NSString* NSAppearanceName;
extern "C" NSAppearanceName const NSAppearanceNameDarkAqua;

@interface NSAppearance : NSObject
+ (nullable NSAppearance*)appearanceNamed:(NSAppearanceName)name;
@end

@protocol NSAppearanceCustomization <NSObject>
@property(nullable, strong) NSAppearance* appearance;
@end

typedef NSString* NSUserInterfaceItemIdentifier;
@protocol NSUserInterfaceItemIdentification
@property(nullable, copy) NSUserInterfaceItemIdentifier identifier;
@end

@interface NSResponder : NSObject
@end

@interface NSColor : NSObject
+ (NSColor*)colorWithSRGBRed:(CGFloat)red green:(CGFloat)green blue:(CGFloat)blue alpha:(CGFloat)alpha;
@end

@interface NSImage : NSObject
- (nullable instancetype)initWithData:(NSData*)data;
@end

typedef NS_ENUM(NSUInteger, NSEventType) {
    NSEventTypeLeftMouseDown = 1,
    NSEventTypeLeftMouseUp = 2,
    NSEventTypeApplicationDefined = 15,
};

typedef NS_OPTIONS(unsigned long long, NSEventMask) {
    // Each mask bit is 1 shifted by the event type's number: mouse down (1) gives 2, mouse up (2)
    // gives 4, so a monitor for both passes 6.
    NSEventMaskLeftMouseDown = 1ULL << NSEventTypeLeftMouseDown,
    NSEventMaskLeftMouseUp = 1ULL << NSEventTypeLeftMouseUp,
};

typedef NS_OPTIONS(NSUInteger, NSEventModifierFlags) {
    // Flags combine with |, so Shift (0x20000) and Command (0x100000) together are 0x120000.
    NSEventModifierFlagShift = 1 << 17,
    NSEventModifierFlagCommand = 1 << 20,
};

// A local monitor's block sees matching events before they are dispatched; it returns the event to
// pass it on or nil to swallow it, and the returned token is what removeMonitor: needs. An event
// built with otherEventWithType: can wake the run loop, which matters after stop:, since that
// takes effect only once an event has been handled.
@interface NSEvent : NSObject
@property(readonly) NSEventType type;
// Can be nil, for an event tied to no window or once the window is gone.
@property(nullable, readonly, weak) NSWindow* window;
// Asked of the class, so it gives the buttons held now, not those at the time of some event. Bit 0
// is the left button and bit 1 the right, so 3 means both.
@property(class, readonly) NSUInteger pressedMouseButtons;
+ (nullable id)addLocalMonitorForEventsMatchingMask:(NSEventMask)mask
                                            handler:(NSEvent* _Nullable (^)(NSEvent* event))block;
+ (void)removeMonitor:(id)eventMonitor;
+ (nullable NSEvent*)otherEventWithType:(NSEventType)type
                               location:(NSPoint)location
                          modifierFlags:(NSEventModifierFlags)flags
                              timestamp:(NSTimeInterval)time
                           windowNumber:(NSInteger)wNum
                                context:(nullable NSGraphicsContext*)unusedPassNil
                                subtype:(short)subtype
                                  data1:(NSInteger)d1
                                  data2:(NSInteger)d2;
@end

@interface NSMenuItem : NSObject
+ (NSMenuItem*)separatorItem;
@property(nullable, strong) NSMenu* submenu;
// Starts out as Command alone, so a key equivalent of "q" already means Command-Q; it needs
// setting only for other combinations, such as Command with Shift.
@property NSEventModifierFlags keyEquivalentModifierMask;
@end

@interface NSMenu : NSObject
- (instancetype)initWithTitle:(NSString*)title;
- (void)addItem:(NSMenuItem*)newItem;
- (NSMenuItem*)addItemWithTitle:(NSString*)string action:(nullable SEL)selector keyEquivalent:(NSString*)charCode;
@end

typedef NS_ENUM(NSInteger, NSApplicationActivationPolicy) {
    // A process started outside an app bundle begins as Prohibited and has to choose Regular to
    // get a Dock icon and a menu bar.
    NSApplicationActivationPolicyRegular = 0,
    NSApplicationActivationPolicyAccessory = 1,
    NSApplicationActivationPolicyProhibited = 2,
};

typedef NS_ENUM(NSUInteger, NSApplicationTerminateReply) {
    // After Now, terminate: exits the process and never returns to the caller of run. Cleanup
    // placed after run therefore needs Cancel here together with stop:.
    NSTerminateCancel = 0,
    NSTerminateNow = 1,
    NSTerminateLater = 2,
};

@class NSApplication;

// Since the methods are optional, a misspelt selector in a delegate compiles and is simply never
// called.
@protocol NSApplicationDelegate <NSObject>
@optional
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender;
- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag;
- (void)applicationDidHide:(NSNotification*)notification;
- (void)applicationDidUnhide:(NSNotification*)notification;
@end

@interface NSApplication : NSResponder <NSAppearanceCustomization>
@property(class, readonly, strong) __kindof NSApplication* sharedApplication;
// Weak, so the application does not keep its delegate alive: something else must hold it for as
// long as run lasts.
@property(nullable, weak) id<NSApplicationDelegate> delegate;
// Items added by title, action and key get no target, so their actions travel the responder chain,
// which ends at the application and its delegate.
@property(nullable, strong) NSMenu* mainMenu;
// Setting nil brings back the default icon; reading does not give nil.
@property(null_resettable, strong) NSImage* applicationIconImage;
@property(getter=isHidden, readonly) BOOL hidden;
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
- (void)activateIgnoringOtherApps:(BOOL)flag;
- (void)run;
- (void)stop:(nullable id)sender;
- (void)terminate:(nullable id)sender;
- (void)hide:(nullable id)sender;
- (void)unhide:(nullable id)sender;
- (void)orderFrontStandardAboutPanel:(nullable id)sender;
- (void)postEvent:(NSEvent*)event atStart:(BOOL)atStart;
@end

extern "C" __kindof NSApplication* _Null_unspecified NSApp;

typedef NS_OPTIONS(NSUInteger, NSAutoresizingMaskOptions) {
    // Both together (2 | 16 = 18) make a view grow and shrink with its superview.
    NSViewWidthSizable = 2,
    NSViewHeightSizable = 16,
};

@interface NSView : NSResponder <NSAppearanceCustomization, NSUserInterfaceItemIdentification>
- (instancetype)initWithFrame:(NSRect)frameRect;
@property(readonly) NSRect bounds;
@property NSAutoresizingMaskOptions autoresizingMask;
@property(getter=isHidden) BOOL hidden;
@end

@interface NSScreen : NSObject
@property(class, readonly, copy) NSArray<NSScreen*>* screens;
// Screen coordinates start at the bottom left of the first screen and y grows upwards. On a first
// screen 1080 points high, a window whose frame ends at y 980 has its top edge 100 points below
// the screen's top.
@property(readonly) NSRect frame;
@end

typedef NS_OPTIONS(NSUInteger, NSWindowStyleMask) {
    // Zero, the absence of the other bits, so it cannot be tested with &. A usual window with
    // title, close, minimise and resize is 1 + 2 + 4 + 8 = 15.
    NSWindowStyleMaskBorderless = 0,
    NSWindowStyleMaskTitled = 1 << 0,
    NSWindowStyleMaskClosable = 1 << 1,
    NSWindowStyleMaskMiniaturizable = 1 << 2,
    NSWindowStyleMaskResizable = 1 << 3,
    NSWindowStyleMaskFullScreen = 1 << 14,
};

typedef NS_ENUM(NSUInteger, NSBackingStoreType) {
    NSBackingStoreBuffered = 2,
};

typedef NS_OPTIONS(NSUInteger, NSWindowOcclusionState) {
    // One bit among possible others, so it is tested with & rather than ==.
    NSWindowOcclusionStateVisible = 1UL << 1,
};

typedef NSString* NSWindowFrameAutosaveName;

// Losing the keyboard, being minimised and being covered are separate events: a window can resign
// key while it is still in full view.
@protocol NSWindowDelegate <NSObject>
@optional
- (void)windowWillClose:(NSNotification*)notification;
- (void)windowDidMiniaturize:(NSNotification*)notification;
- (void)windowDidDeminiaturize:(NSNotification*)notification;
- (void)windowDidBecomeKey:(NSNotification*)notification;
- (void)windowDidResignKey:(NSNotification*)notification;
- (void)windowDidChangeOcclusionState:(NSNotification*)notification;
@end

@interface NSWindow : NSResponder <NSAppearanceCustomization, NSUserInterfaceItemIdentification>
- (instancetype)initWithContentRect:(NSRect)contentRect
                          styleMask:(NSWindowStyleMask)style
                            backing:(NSBackingStoreType)backingStoreType
                              defer:(BOOL)flag;
@property(copy) NSString* title;
@property NSWindowStyleMask styleMask;
// Starts as YES for a window made in code, which costs one release on close. With ARC holding a
// strong pointer that is one release too many, so such a window sets NO.
@property(getter=isReleasedWhenClosed) BOOL releasedWhenClosed;
@property NSSize contentMinSize;
@property BOOL hasShadow;
@property(getter=isOpaque) BOOL opaque;
@property(null_resettable, copy) NSColor* backgroundColor;
@property(nullable, weak) id<NSWindowDelegate> delegate;
@property(nullable, strong) __kindof NSView* contentView;
@property(readonly) NSRect frame;
// Pixels per point: at 2.0 a window 800 points wide covers 1600 pixels. It can change when the
// window moves to another screen.
@property(readonly) CGFloat backingScaleFactor;
// Read-only, and zoom: toggles, so code that wants a definite state has to compare this first.
@property(getter=isZoomed, readonly) BOOL zoomed;
@property(getter=isMiniaturized, readonly) BOOL miniaturized;
@property(getter=isVisible, readonly) BOOL visible;
@property(getter=isKeyWindow, readonly) BOOL keyWindow;
@property(readonly) NSWindowOcclusionState occlusionState;
// A borderless window answers NO by default and then gets no keyboard input; a subclass overrides
// this to accept it.
@property(readonly) BOOL canBecomeKeyWindow;
@property(readonly) BOOL canBecomeMainWindow;
- (void)center;
- (BOOL)setFrameAutosaveName:(NSWindowFrameAutosaveName)name;
- (NSRect)contentRectForFrameRect:(NSRect)frameRect;
- (void)makeKeyAndOrderFront:(nullable id)sender;
- (BOOL)makeFirstResponder:(nullable NSResponder*)responder;
- (void)miniaturize:(nullable id)sender;
- (void)deminiaturize:(nullable id)sender;
- (void)zoom:(nullable id)sender;
- (void)close;
- (void)performWindowDragWithEvent:(NSEvent*)event;
@end
