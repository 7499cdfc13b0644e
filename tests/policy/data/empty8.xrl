{"channelCount":8}
