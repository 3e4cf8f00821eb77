// relay client
