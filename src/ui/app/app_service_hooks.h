#pragma once
// The services the application delegate starts at launch and stops at quit, as hooks: the
// subsystems that own them (receive and notifications, AI, follow-up) are installed by the
// composition, which fills the hooks it has; an empty hook is skipped. Tests fill their own.
// Main thread only.
#include <functional>

namespace orvelle::ui {

struct AppServiceHooks {
    using Hook = std::function<void()>;

    // Started at launch in this order, unless under a test run.
    Hook startAIBackground;      // EmailAIBackgroundService.start
    Hook setupNotifications;     // EmailNotificationService.setup
    Hook startDockBadge;         // EmailDockBadgeService.start
    Hook applyLaunchAtLogin;     // AppLaunchService.applyPreference
    Hook startBackgroundReceive; // EmailBackgroundReceiveService.start
    Hook startScheduledSend;     // ScheduledSendService.start
    Hook startSnooze;            // SnoozeService.start
    Hook startActionStore;       // EmailActionStore.start
    Hook startFollowUp;          // EmailFollowUpService.start
    Hook followSharedDatabase;   // SharedDatabaseFollower.start: what the MCP process writes shows

    // Runs in every launch, test runs included: rebuilds the contacts from the stored mail when
    // there are none yet (nothing waits for it).
    Hook rebuildContactsIfEmpty;
    // Each time the application becomes active: recount the folders of every account.
    Hook refreshFolderCounts;

    // At quit, in this order.
    Hook stopBackgroundReceive;  // EmailBackgroundReceiveService.stop
    Hook stopDockBadge;          // EmailDockBadgeService.stop
    Hook stopAllIdle;            // EmailIdleService.stopAll
    Hook cleanupBackgroundTasks; // EmailService.cleanupAllBackgroundTasks

    // The process-wide hooks that the composition fills before the application starts.
    static AppServiceHooks &installed()
    {
        static AppServiceHooks hooks;
        return hooks;
    }
};

} // namespace orvelle::ui
