// The worker's side of echolab_explore_progress (explore_main.cpp): the
// step a long run has reached, for the page's progress bar.
mergeInto(LibraryManager.library, {
  echolab_explore_progress: function (step) {
    if (Module.onProgress) Module.onProgress(step);
  },
});
