// Stand-in for the macOS SDK, for the Objective-C++ check on Linux only; never shipped or linked.
#pragma once
#import <Foundation/Foundation.h>
#import <AppKit/AppKit.h>
