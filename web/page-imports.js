// What the page's worker gives the module (web/qmtools-worker.js), made
// known to the link: the module imports it, under the name "page".
mergeInto(LibraryManager.library, {
  progress: function (done, total) {},
});
