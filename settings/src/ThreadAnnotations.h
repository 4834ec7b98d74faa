// Macros for clang's thread-safety analysis: they say which lock guards a member, which locks a
// function needs, takes or gives back, and which types are locks. Built with clang and
// -Wthread-safety, the compiler checks every use of a guarded member against them; with another
// compiler they expand to nothing. Internal to the settings library.

#ifndef VESK_SETTING_THREAD_ANNOTATIONS_H_
#define VESK_SETTING_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define VESK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VESK_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (a "capability" to the analysis); name is how warnings call it.
#define CAPABILITY(name) VESK_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY VESK_THREAD_ANNOTATION(scoped_lockable)

// A member that is read and written only with the lock held (shared for reads suffices).
#define GUARDED_BY(lock) VESK_THREAD_ANNOTATION(guarded_by(lock))
// A pointer member whose target is read and written only with the lock held.
#define PT_GUARDED_BY(lock) VESK_THREAD_ANNOTATION(pt_guarded_by(lock))

// A function that is called with the locks held: exclusively, or at least shared.
#define REQUIRES(...) VESK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VESK_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// A function that takes or gives back the locks (none named: the object itself, for a lock type).
#define ACQUIRE(...) VESK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VESK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VESK_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VESK_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// A function that is called without the locks held, since it takes them itself.
#define EXCLUDES(...) VESK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) VESK_THREAD_ANNOTATION(assert_capability(x))

// A function whose locking the analysis cannot follow; its comment says why it is right.
#define NO_THREAD_SAFETY_ANALYSIS VESK_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // VESK_SETTING_THREAD_ANNOTATIONS_H_
