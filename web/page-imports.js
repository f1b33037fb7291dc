// What the page's worker gives the module (web/qmtools-worker.js), made
// known to the link: the module imports it, under the name "page".
mergeInto(LibraryManager.library, {
  progress: function (done, total) {},
  blob_read: function (blob, offset, buf, n) {},
  blob_splice: function (blob, size, at, bytes, n) {},
  blob_drop: function (blob) {},
});
