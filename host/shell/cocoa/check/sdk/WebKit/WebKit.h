// Stand-in for the macOS SDK, for the Objective-C++ check on Linux only; never shipped or linked. Only the
// classes, methods and constants the shell calls, declared as Apple's WebKit documentation gives them
// (macOS 11 and later for content worlds, replies and callAsyncJavaScript).
#pragma once
#import <AppKit/AppKit.h>

// Types both directions of talk between native code and a page. Setup comes first: user scripts,
// message handlers, the data store and scheme handlers go into a WKWebViewConfiguration, which the
// web view copies when it is created. From the page, a message reaches a handler, and the variant
// with a reply block settles the page's promise, an error text rejecting it. Towards the page,
// callAsyncJavaScript passes arguments as named variables instead of spliced source. A scheme task
// takes a response, then data, then didFinish, or else an error, and must not be called after its
// stop message.
@class WKContentWorld, WKFrameInfo, WKNavigation, WKNavigationAction, WKScriptMessage, WKUserContentController,
    WKWebView, WKWebViewConfiguration, WKWindowFeatures;

@interface WKSecurityOrigin : NSObject
@property(nonatomic, readonly, copy) NSString* protocol;
@property(nonatomic, readonly, copy) NSString* host;
// Zero when the origin uses its scheme's default port or has none, so text built as scheme, host
// and port leaves out a zero before it is compared.
@property(nonatomic, readonly) NSInteger port;
@end

@interface WKFrameInfo : NSObject
@property(nonatomic, readonly, getter=isMainFrame) BOOL mainFrame;
@property(nonatomic, readonly, copy) NSURLRequest* request;
// The origin of the document in this frame, which can differ from the main frame's when a page
// embeds another.
@property(nonatomic, readonly) WKSecurityOrigin* securityOrigin;
@end

@interface WKContentWorld : NSObject
@property(class, nonatomic, readonly) WKContentWorld* pageWorld;
+ (WKContentWorld*)worldWithName:(NSString*)name;
@end

@interface WKScriptMessage : NSObject
@property(nonatomic, readonly, copy) id body;
// Handlers are registered per content world, not per frame, so a message from an embedded frame
// arrives at the same handler; mainFrame and securityOrigin here tell the senders apart.
@property(nonatomic, readonly) WKFrameInfo* frameInfo;
// The name the handler was added under, which lets one object serve several.
@property(nonatomic, readonly, copy) NSString* name;
@end

@protocol WKScriptMessageHandler <NSObject>
@required
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message;
@end

@protocol WKScriptMessageHandlerWithReply <NSObject>
@required
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id _Nullable reply, NSString* _Nullable errorMessage))replyHandler;
@end

typedef NS_ENUM(NSInteger, WKUserScriptInjectionTime) {
    // Runs once the document element exists but before the rest of the page loads, so what the
    // script installs is there before the page's own scripts run.
    WKUserScriptInjectionTimeAtDocumentStart,
    WKUserScriptInjectionTimeAtDocumentEnd,
};

// In a named world the script shares the DOM with the page but not its JavaScript globals, so
// neither side can overwrite the other's variables. With forMainFrameOnly set to NO it runs in
// embedded frames as well.
@interface WKUserScript : NSObject
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly
                inContentWorld:(WKContentWorld*)contentWorld;
@end

@interface WKUserContentController : NSObject
- (void)addUserScript:(WKUserScript*)userScript;
- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler
                   contentWorld:(WKContentWorld*)world
                           name:(NSString*)name;
- (void)addScriptMessageHandlerWithReply:(id<WKScriptMessageHandlerWithReply>)scriptMessageHandlerWithReply
                            contentWorld:(WKContentWorld*)contentWorld
                                    name:(NSString*)name;
@end

@protocol WKURLSchemeTask <NSObject>
@property(nonatomic, readonly, copy) NSURLRequest* request;
- (void)didReceiveResponse:(NSURLResponse*)response;
- (void)didReceiveData:(NSData*)data;
- (void)didFinish;
- (void)didFailWithError:(NSError*)error;
@end

@protocol WKURLSchemeHandler <NSObject>
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
@end

@interface WKWebsiteDataStore : NSObject
+ (WKWebsiteDataStore*)defaultDataStore;
@end

@interface WKWebViewConfiguration : NSObject
@property(nonatomic, strong) WKUserContentController* userContentController;
// The default store keeps local storage and cookies on disk between runs.
@property(nonatomic, strong) WKWebsiteDataStore* websiteDataStore;
- (void)setURLSchemeHandler:(nullable id<WKURLSchemeHandler>)urlSchemeHandler forURLScheme:(NSString*)urlScheme;
@end

@interface WKNavigation : NSObject
@end

@interface WKWindowFeatures : NSObject
@end

@interface WKNavigationAction : NSObject
@property(nullable, nonatomic, readonly) WKFrameInfo* targetFrame;
// When the action's targetFrame is nil, this request asks for a new window instead of a load in an
// existing frame.
@property(nonatomic, readonly) NSURLRequest* request;
@end

typedef NS_ENUM(NSInteger, WKNavigationActionPolicy) {
    // The decision handler must be called exactly once for each navigation, on every path; WebKit
    // raises an exception if it is dropped or called twice.
    WKNavigationActionPolicyCancel,
    WKNavigationActionPolicyAllow,
};

// After webViewWebContentProcessDidTerminate: the view object lives on but shows nothing until a
// page is loaded again.
@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler;
- (void)webView:(WKWebView*)webView didFinishNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView;
@end

@protocol WKUIDelegate <NSObject>
@optional
- (nullable WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures;
- (void)webViewDidClose:(WKWebView*)webView;
@end

@interface WKWebView : NSView
- (instancetype)initWithFrame:(NSRect)frame configuration:(WKWebViewConfiguration*)configuration;
// Weak, like UIDelegate, so whoever creates the view must keep the delegate alive; once it is gone
// the callbacks stop without an error.
@property(nullable, nonatomic, weak) id<WKNavigationDelegate> navigationDelegate;
// Decides on windows opened by script: returning nil from the create method opens none, and so
// does having no delegate.
@property(nullable, nonatomic, weak) id<WKUIDelegate> UIDelegate;
// Nil until a load has begun.
@property(nullable, nonatomic, readonly, copy) NSURL* URL;
- (nullable WKNavigation*)loadRequest:(NSURLRequest*)request;
- (nullable WKNavigation*)reload;
- (void)stopLoading;
- (void)callAsyncJavaScript:(NSString*)functionBody
                  arguments:(nullable NSDictionary<NSString*, id>*)arguments
                    inFrame:(nullable WKFrameInfo*)frame
             inContentWorld:(WKContentWorld*)contentWorld
          completionHandler:(void (^_Nullable)(id _Nullable result, NSError* _Nullable error))completionHandler;
@end
