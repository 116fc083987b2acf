// A shared library without a single entry point: the stand-in for a library the app opens on
// first use, so that opening that library fails the way a missing one does.
